#include "ui/main/preview_control.h"

#include <QTextEdit>

#include "ui/main/main_wnd.h"

#if __has_include("ui/preview/file_previewer.h")
#include "ui/preview/file_previewer.h"
#define CORV_HAVE_FILE_PREVIEWER 1
#endif

#ifdef CORV_HAVE_FILE_PREVIEWER

struct CPreviewControl::Previewer {
  Previewer(CMainWnd* window, QTextEdit* edit)
      : previewer(window, edit, PreviewHostOverSources(window->Sources())) {}
  CFilePreviewer previewer;
};

bool CPreviewControl::Available() { return true; }

CPreviewControl::CPreviewControl(CMainWnd* window, QTextEdit* previewEdit)
    : previewer_(previewEdit != nullptr ? std::make_unique<Previewer>(window, previewEdit) : nullptr) {}

void CPreviewControl::Preview(const FoundFileRecord* record) {
  if (previewer_ && record != nullptr) previewer_->previewer.PreviewSelectedFile(record);
}

#else

struct CPreviewControl::Previewer {};

bool CPreviewControl::Available() { return false; }

CPreviewControl::CPreviewControl(CMainWnd*, QTextEdit*) {}

void CPreviewControl::Preview(const FoundFileRecord*) {}

#endif

CPreviewControl::~CPreviewControl() = default;
