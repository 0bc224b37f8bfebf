// The deep scan of a raw image through the scan dialog (offscreen, as the program runs it)
// against the same scan through the engine alone, in the same run and alternating, each on a
// fresh data folder so that no run resumes another. Also the UI thread's longest stall while
// the dialog runs: a 1 ms timer on the UI thread and the longest gap between its ticks; when the
// dialog first shows the scan's figures; and, after the last run, the recovery of every found
// file through the recover dialog with the UI thread's longest stall there. The last run also
// goes through the search dialog to the result page, and the peak memory of each stage (scan,
// search and result page, recovery) is printed with the scan folder's size.
//
// Usage: bench_scan_dialog IMAGE [runs] [--no-recover]   (default 9 runs of each; the first scan
// warms the cache). The data folders and the recovered files go to a folder in the current
// directory, never to the system's temporary folder.
#include <stdlib.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QElapsedTimer>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "services/language_manager.h"
#include "ui/base/dialog_result.h"
#include "ui/base/language_texts.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/control_registry.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/results/found_file_results.h"
#include "ui/results_page/results_page.h"
#include "ui/scan/scan_launcher.h"
#include "process_figures.h"
#include "stall_meter.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Each scan gets its own data folder (and with it its own ScanLog and history).
class FreshDataHome {
 public:
  explicit FreshDataHome(const std::string& root) {
    static int next = 0;
    path_ = root + "/home" + std::to_string(next++);
    std::filesystem::create_directories(path_);
    setenv("XDG_DATA_HOME", path_.c_str(), 1);
  }
  const std::string& path() const { return path_; }
  ~FreshDataHome() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

 private:
  std::string path_;
};

int32_t Quiet(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) { return 0; }

double EngineAlone(const std::string& image, uint64_t* found) {
  StallMeter meter;  // ticks in both kinds of run, so that the two differ only by the dialog
  const auto t0 = Clock::now();
  auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
  if (!engine) {
    std::fprintf(stderr, "no engine for %s\n", image.c_str());
    std::exit(1);
  }
  engine->SetProgressCallback(&Quiet, nullptr, nullptr, 100);
  engine->Scan(nullptr);
  const auto t1 = Clock::now();
  *found = engine->GetItemCount();
  return Seconds(t0, t1);
}

struct DialogRun {
  double seconds = 0;
  double longestStallMs = 0;
  double firstFiguresMs = -1;  // from the start to the dialog's first figures on screen
  uint64_t found = 0;
};

// When the open progress dialog first shows the worker's figures: its "sectors" label (the
// recover dialog's "recovered") no longer holds its layout text.
class FirstFiguresWatch {
 public:
  explicit FirstFiguresWatch(const char* label) : label_(QString::fromLatin1(label)) {
    started_.start();
    QObject::connect(&poll_, &QTimer::timeout, [this] {
      QWidget* dialog = QApplication::activeModalWidget();
      auto* shown = dialog ? dialog->findChild<QLabel*>(label_) : nullptr;
      if (shown == nullptr || !shown->isVisible()) return;
      if (layoutText_.isNull()) layoutText_ = shown->text();
      if (shown->text() != layoutText_ && ms_ < 0) ms_ = started_.nsecsElapsed() / 1e6;
    });
    poll_.start(1);
  }
  double Ms() const { return ms_; }

 private:
  QString label_;
  QString layoutText_;
  QElapsedTimer started_;
  QTimer poll_;
  double ms_ = -1;
};

// Every file the scan found, recovered through the recover dialog into `folder`; the dialog's
// Finish is pressed once it shows.
DialogRun RecoverThroughDialog(IFileRecoveryParse* engine, const std::string& folder) {
  RecordList records;
  engine->GetItemsByType(".jpg.jpeg.png.gif.bmp.tif.tiff.mp3.wav.avi.mp4.mkv.flv.zip.7z.gz.pdf.doc.docx.xls.xlsx.ppt.pptx.odt.other", &records);
  CRecoverProcessWnd dialog;
  dialog.SetRecords(records);
  dialog.SetTargetFolder(folder);
  dialog.SetEngineLookup([engine](uint16_t) { return engine; });
  dialog.CreatePopUp(nullptr, 500, 220);
  QTimer finish;
  QObject::connect(&finish, &QTimer::timeout, [&dialog] {
    auto* button = dialog.FindControl<QAbstractButton>(QStringLiteral("FinishBtn"));
    if (button != nullptr && button->isVisible()) button->click();
  });
  finish.start(5);
  StallMeter meter;
  FirstFiguresWatch figures("recovered");
  const auto t0 = Clock::now();
  dialog.ShowPopUp();
  DialogRun run;
  run.seconds = Seconds(t0, Clock::now());
  run.longestStallMs = meter.LongestMs();
  run.firstFiguresMs = figures.Ms();
  run.found = records.size();
  return run;
}

// The search dialog over the scanned source and the result page (offscreen, over the skin's
// layout) that takes its list over; the number of files the page lists.
size_t SearchIntoResultPage(SourceItem* source) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  QWidget* root = LoadSkinLayout(QStringLiteral("xml/RecoverFile.ui"), &window);
  layout->addWidget(root);
  window.resize(1000, 600);
  window.show();
  CFoundFileResults results;
  CResultsPage page(root, &window, &results, nullptr);
  FileTypeFilter filter;
  filter.SelectAll();
  page.RunSearch({source}, filter);
  QApplication::processEvents();
  if (page.CapNoticeLabel() != nullptr && page.CapNoticeLabel()->isVisible())
    std::printf("result page line: %s\n", page.CapNoticeLabel()->text().toStdString().c_str());
  return results.FoundFiles().size();
}

// The deep scan through the scan dialog; with `recoverInto`, then the search, the result page
// and (unless `recover` is false) the recovery of what it found.
DialogRun ThroughDialog(const std::string& image, const std::string& root, const std::string& home,
                        DialogRun* recoverInto, bool recover) {
  SourceItems items;
  SourceItem* source = items.AddImage(image);
  CScanLauncher launcher(&items);
  StallMeter meter;
  FirstFiguresWatch figures("sectors");
  DialogRun run;
  if (recoverInto != nullptr) ResetPeakRss();
  const auto t0 = Clock::now();
  const ScanOutcome outcome = launcher.StartScan(nullptr, {source}, kScanModeDeep);
  const auto t1 = Clock::now();
  if (outcome.closeCode != DLG_RESULT_OK) {
    std::fprintf(stderr, "the dialog ended with %d\n", outcome.closeCode);
    std::exit(1);
  }
  run.seconds = Seconds(t0, t1);
  run.longestStallMs = meter.LongestMs();
  run.firstFiguresMs = figures.Ms();
  run.found = source->engine ? source->engine->GetItemCount() : 0;
  if (recoverInto == nullptr || !source->engine) return run;
  std::printf("scan through the dialog: peak rss %ld KiB, scan folder %llu bytes, cap reached %u\n",
              PeakRssKiB(), static_cast<unsigned long long>(BytesUnder(home)),
              source->engine->RecordCapReached());
  ResetPeakRss();
  const size_t listed = SearchIntoResultPage(source);
  std::printf("search + result page: peak rss %ld KiB, %zu files listed\n", PeakRssKiB(), listed);
  if (recover) {
    ResetPeakRss();
    *recoverInto = RecoverThroughDialog(source->engine.get(), root + "/recovered");
    std::printf("recovery of every found file: peak rss %ld KiB\n", PeakRssKiB());
  }
  return run;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s IMAGE [runs]\n", argv[0]);
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const std::string image = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const bool recover = !(argc > 3 && std::strcmp(argv[3], "--no-recover") == 0);
  // Scan folders and recovered files of a big image run to gigabytes: not the temporary folder's.
  const std::string root = std::filesystem::current_path() /
                           ("bench_scan_dialog_" + std::to_string(getpid()));
  std::filesystem::create_directories(root);
  RegisterProgramControls(RegisterControlFactory);
  CLanguageManager texts{std::string(CORV_PROGRAM_DIR)};
  SetLanguageLookup([&texts](std::string_view s) { return texts.GetSection(s).GetEntries(); });

  uint64_t found = 0;
  {
    FreshDataHome home(root);
    EngineAlone(image, &found);  // warms the page cache
  }
  std::vector<double> engine, dialog, stalls, firstFigures;
  uint64_t dialogFound = 0;
  DialogRun recovered;
  for (int i = 0; i < runs; ++i) {
    {
      FreshDataHome home(root);
      engine.push_back(EngineAlone(image, &found));
    }
    {
      FreshDataHome home(root);
      const DialogRun run = ThroughDialog(image, root, home.path(), i == runs - 1 ? &recovered : nullptr, recover);
      dialog.push_back(run.seconds);
      stalls.push_back(run.longestStallMs);
      firstFigures.push_back(run.firstFiguresMs);
      dialogFound = run.found;
    }
    std::printf("run %d: engine %.3f s, dialog %.3f s, longest UI stall %.1f ms, first figures after %.1f ms\n",
                i + 1, engine.back(), dialog.back(), stalls.back(), firstFigures.back());
  }
  const double e = Median(engine), d = Median(dialog);
  std::printf("\n| deep scan of %s | median of %d |\n|---|---|\n", image.c_str(), runs);
  std::printf("| engine alone | %.3f s (%llu records) |\n", e, static_cast<unsigned long long>(found));
  std::printf("| through the scan dialog | %.3f s (%llu records) |\n", d,
              static_cast<unsigned long long>(dialogFound));
  std::printf("| dialog / engine | %.3fx (target <= 1.05x) |\n", d / e);
  std::printf("| longest UI-thread stall | %.1f ms (max over runs) |\n",
              *std::max_element(stalls.begin(), stalls.end()));
  std::printf("| first figures on screen after | %.1f ms (max over runs; target < 1000 ms) |\n",
              *std::max_element(firstFigures.begin(), firstFigures.end()));
  std::printf("| recover dialog, every found file | %.3f s (%llu files), longest UI-thread stall %.1f ms, "
              "first figures after %.1f ms |\n",
              recovered.seconds, static_cast<unsigned long long>(recovered.found), recovered.longestStallMs,
              recovered.firstFiguresMs);
  SetLanguageLookup({});
  std::filesystem::remove_all(root);
  return d / e <= 1.05 ? 0 : 1;
}
