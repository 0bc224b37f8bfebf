#include "ui/main/scan_control.h"

#include "engine/factories/engine_factories.h"
#include "ui/base/dialog_result.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"
#include "ui/results_page/results_page.h"
#include "ui/scan/scan_launcher.h"

CScanControl::CScanControl(CMainWnd* window)
    : window_(window), launcher_(std::make_unique<CScanLauncher>(&window->Sources())) {
  // The found files of the last scan leave the window before its engines are deleted.
  launcher_->onDropResults = [window] { window->DropResults(); };
}

CScanControl::~CScanControl() = default;

void CScanControl::StartScan() {
  const SourceRow* row = window_->SourcePage() ? window_->SourcePage()->SelectedRow() : nullptr;
  const std::vector<SourceItem*> sources =
      row != nullptr ? ScanSourcesOfRow(window_->Sources(), *row) : std::vector<SourceItem*>();
  window_->SetScanFromFileTypePage(window_->CurrentPage() == kFileTypePage);
  window_->SetScanning(true);
  const ScanOutcome outcome = launcher_->StartScan(window_, sources, static_cast<int32_t>(window_->ScanMode()));
  window_->SetScanning(false);
  // A source that could not be scanned: its facts are read again and say why.
  if (outcome.closeCode == DLG_RESULT_ERROR && window_->SourcePage()) window_->SourcePage()->ShowSourceInfo();
  // The scan dialog has closed: its results are collected outside its modal loop. A stopped
  // scan's list says that it is partial.
  if (outcome.finished && window_->ResultsPage()) {
    std::optional<CResultsPage::ScanStop> stop;
    if (outcome.stopped)
      stop = CResultsPage::ScanStop{outcome.stoppedAtPercent, window_->ScanMode() == kScanModeDeep};
    window_->ResultsPage()->SetScanStop(stop);
  }
  if (outcome.finished) window_->OnScanFinished(sources);
}

void CScanControl::CreateImage() {
  const SourceRow* row = window_->SourcePage() ? window_->SourcePage()->SelectedRow() : nullptr;
  const ImageSource source = row != nullptr ? ImageSourceOfRow(*row) : ImageSource{};
  const ImageOutcome outcome = launcher_->CreateImage(window_, source);
  if (outcome.addedImage == nullptr) return;
  // The new image is the source: the scan mode again, its row selected, the file types next.
  window_->ShowScanStepForSource(outcome.addedImage);
}
