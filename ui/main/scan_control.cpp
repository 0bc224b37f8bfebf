#include "ui/main/scan_control.h"

#include <QString>

#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"

#if __has_include("ui/scan/scan_launcher.h")
#include "ui/scan/scan_launcher.h"
#define CORV_HAVE_SCAN_LAUNCHER 1
#endif

#ifdef CORV_HAVE_SCAN_LAUNCHER

struct CScanControl::Launcher {
  explicit Launcher(SourceItems* items) : launcher(items) {}
  CScanLauncher launcher;
};

bool CScanControl::Available() { return true; }

CScanControl::CScanControl(CMainWnd* window)
    : window_(window), launcher_(std::make_unique<Launcher>(&window->Sources())) {}

void CScanControl::StartScan() {
  const SourceRow* row = window_->SourcePage() ? window_->SourcePage()->SelectedRow() : nullptr;
  const std::vector<SourceItem*> sources =
      row != nullptr ? ScanSourcesOfRow(window_->Sources(), *row) : std::vector<SourceItem*>();
  window_->SetScanFromFileTypePage(window_->CurrentPage() == kFileTypePage);
  window_->SetScanning(true);
  const ScanOutcome outcome = launcher_->launcher.StartScan(window_, sources, static_cast<int32_t>(window_->ScanMode()));
  window_->SetScanning(false);
  // The scan dialog has closed: its results are collected outside its modal loop.
  if (outcome.finished) window_->OnScanFinished();
}

void CScanControl::CreateImage() {
  const SourceRow* row = window_->SourcePage() ? window_->SourcePage()->SelectedRow() : nullptr;
  const ImageSource source = row != nullptr ? ImageSourceOfRow(*row) : ImageSource{};
  const ImageOutcome outcome = launcher_->launcher.CreateImage(window_, source);
  if (outcome.addedImage == nullptr) return;
  // The new image is the source: the scan mode again, its row selected, the file types next.
  window_->ShowScanStepForSource(outcome.addedImage);
}

#else

struct CScanControl::Launcher {};

namespace {
void ShowMessage(CMainWnd* window, MessageBoxKind kind, const char* key) {
  CMessageBox box;
  box.ShowMessage(kind, window, QString::fromStdString(GetLanguageText("Messages", key)), 350, 130);
}
}  // namespace

bool CScanControl::Available() { return false; }

CScanControl::CScanControl(CMainWnd* window) : window_(window) {}

void CScanControl::StartScan() {
  if (!window_->HasSourceSelection() || window_->Sources().Selected() == nullptr) {
    ShowMessage(window_, MESSAGE_BOX_INFORMATION, "MSG0505");
    return;
  }
  window_->ShowNotAvailable(QStringLiteral("Scanning"));
}

void CScanControl::CreateImage() {
  if (window_->Sources().Selected() == nullptr) {
    ShowMessage(window_, MESSAGE_BOX_INFORMATION, "MSG0216");
    return;
  }
  window_->ShowNotAvailable(QStringLiteral("Creating a disk image"));
}

#endif

CScanControl::~CScanControl() = default;
