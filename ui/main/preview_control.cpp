/*
 * Connects the main window to one file previewer, whose host takes its engines from the window's
 * sources and its file list and recovery folder from the results page.
 */
#include "ui/main/preview_control.h"

#include <QTextEdit>

#include "ui/main/main_wnd.h"
#include "ui/preview/file_previewer.h"
#include "ui/results_page/results_page.h"

namespace {

// The sources' engines and recovery, with the results page's list and recovery folder.
PreviewHost MainWindowHost(CMainWnd* window) {
  PreviewHost host = PreviewHostOverSources(window->Sources());
  // Read once, while the previewer is being constructed; an empty companionFolder keeps the
  // sources' folder.
  if (!window->companionFolder.empty()) host.environment.programFolder = window->companionFolder;
  // The page is looked up on each call, so it may be null now; the captured window must outlive
  // the host.
  host.fileListRecords = [window] {
    return window->ResultsPage() ? window->ResultsPage()->ListedRecords() : RecordList{};
  };
  host.setRecoverFolder = [window](const std::string& folder) {
    if (window->ResultsPage()) window->ResultsPage()->SetRecoverFolder(folder);
  };
  host.recoverFolder = [window] {
    return window->ResultsPage() ? window->ResultsPage()->RecoverFolder() : std::string();
  };
  return host;
}

}  // namespace

CPreviewControl::CPreviewControl(CMainWnd* window, QTextEdit* previewEdit)
    : previewer_(std::make_unique<CFilePreviewer>(window, previewEdit, MainWindowHost(window))) {}

// Defined here because unique_ptr needs the complete CFilePreviewer to delete it.
CPreviewControl::~CPreviewControl() = default;

void CPreviewControl::Preview(const FoundFileRecord* record) { previewer_->PreviewSelectedFile(record); }

int CPreviewControl::PlayMedia(std::unique_ptr<PreviewData> data) {
  return previewer_->OnPlayMedia(std::move(data));
}
