// A deep scan stopped in one session and resumed in the next, where the image sits at another
// place in the source list (so it has another key): every file of the resumed scan leads back
// to the image's engine, previews and recovers. Real engines over the fixture images, offscreen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "engine/deep/professional_recovery.h"
#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/output_file.h"
#include "services/language_manager.h"
#include "test_support.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/tree_list.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"
#include "ui/results/found_file_results.h"
#include "ui/results_page/results_page.h"
#include "main_window_clicks.h"
#include "ui_test_support.h"

namespace {

// Answers every message box that opens while it lives with its OK button.
class AcceptBoxes {
 public:
  AcceptBoxes() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box == answered_) return;
      answered_ = box;
      ++count;
      QTimer::singleShot(0, box, [box] { box->FindControl<QAbstractButton>(QStringLiteral("okbtn"))->click(); });
    });
    timer_.start(2);
  }
  int count = 0;

 private:
  QTimer timer_;
  QPointer<QWidget> answered_;
};

int32_t StopAtThirdSweepReport(void* self, int32_t, int32_t scale, int32_t, uint64_t, uint64_t,
                               uint64_t, uint32_t) {
  if (scale != DEEP_SCAN_SWEEP_SCALE) return 0;
  return ++*static_cast<int*>(self) == 3 ? CancelCode : 0;
}

// What a scan of an image's row scans: its partitions when it has a table, else the image.
SourceItem* ScannedSource(CMainWnd& window, SourceItem* image) {
  const std::vector<SourceItem*> parts = window.Sources().PartitionsOfImage(*image);
  return parts.empty() ? image : parts[0];
}

class MainWindowResume : public ::testing::TestWithParam<const char*> {
 protected:
  MainWindowResume() : languages_(CORV_PROGRAM_DIR) {
    SetLanguageLookup([this](std::string_view section) { return languages_.GetSection(section).GetEntries(); });
  }
  ~MainWindowResume() override { SetLanguageLookup({}); }

  // A new main window on the source page with these images added in this order; the source of
  // each image, in the same order.
  std::vector<SourceItem*> OpenWithImages(const std::vector<std::string>& images) {
    window_ = std::make_unique<ClickableWindow>();
    window_->Create();
    window_->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsInitialised(); }, 5000));
    ClickOn(*window_, "BtnDeepRecovery");
    std::vector<SourceItem*> items;
    rows_.clear();
    for (const std::string& image : images) {
      const int row = window_->SourcePage()->AddImageFileRow(image);
      EXPECT_GE(row, 0);
      window_->SourcePage()->List()->SelectSingleItem(row);
      rows_.push_back(row);
      items.push_back(window_->Sources().Selected());
      EXPECT_TRUE(items.back() != nullptr && items.back()->imagePath == image);
    }
    return items;
  }

  CLanguageManager languages_;
  OnlyRegisteredDisks registry_;
  ScopedDataHome home_;
  ScratchDir dir_;
  std::unique_ptr<ClickableWindow> window_;
  std::vector<int> rows_;  // the rows of the images added last
};

}  // namespace

// An image without a partition table is scanned as one source; one with a table as its
// partitions, each a disk numbered by the image's place in the list.
TEST_P(MainWindowResume, AResumedImageAtAnotherPlaceInTheListPreviewsAndRecoversItsFiles) {
  REQUIRE_FIXTURE("fat16.img");
  REQUIRE_FIXTURE(GetParam());
  const std::string other = CopyFixtureToTemp("fat16.img", dir_.path());
  const std::string image = CopyFixtureToTemp(GetParam(), dir_.path());

  // The first session: the other image first, then this one, whose deep scan is stopped early
  // in its sweep (as the scan dialog's engine would be, under this session's key).
  {
    const std::vector<SourceItem*> first = OpenWithImages({other, image});
    ASSERT_EQ(first.size(), 2u);
    SourceItem* scanned = ScannedSource(*window_, first[1]);
    std::unique_ptr<IFileRecoveryParse> engine;
    if (scanned->IsImage()) {
      engine = CreateEngineForImage(image, scanned->engineKey, kScanModeDeep);
    } else {
      const PartitionRecord& r = *scanned->record;
      engine = CreateEngineForDisk(static_cast<int32_t>(r.diskNumber), r.startOffset, r.length,
                                   scanned->engineKey, kScanModeDeep);
    }
    ASSERT_NE(engine, nullptr);
    int reports = 0;
    engine->SetProgressCallback(&StopAtThirdSweepReport, nullptr, &reports, 100);
    ASSERT_EQ(engine->Scan(nullptr), CancelCode);
    engine.reset();
    window_.reset();
  }

  // The next session lists the images the other way round: this one gets the first key.
  const std::vector<SourceItem*> second = OpenWithImages({image, other});
  ASSERT_EQ(second.size(), 2u);
  ClickableWindow& w = *window_;
  w.SourcePage()->List()->SelectSingleItem(rows_[0]);
  ASSERT_EQ(w.Sources().Selected(), second[0]);
  ClickOn(w, "BtnAdvanceScan");
  {
    AcceptBoxes accept;
    ClickOn(w, "BtnScan");
    EXPECT_EQ(accept.count, 1) << "the stopped scan was not offered for resuming";
  }
  ASSERT_EQ(w.CurrentPage(), kRecoverPage);
  SourceItem* scanned = ScannedSource(w, second[0]);
  ASSERT_NE(scanned->engine, nullptr);
  ASSERT_TRUE(dynamic_cast<CProfessionalRecovery*>(scanned->engine.get()) != nullptr);

  const CFoundFileResults& results = w.FoundFiles();
  ASSERT_GT(results.FoundFiles().size(), 4u);
  for (const FoundFileRecord& r : results.FoundFiles())
    ASSERT_EQ(w.Sources().FindEngineByDriveLetter(r.driveLetter), scanned->engine.get())
        << RecordName(r) << " leads to key " << r.driveLetter;

  // The first file shown is previewed beside the list.
  auto* preview = ControlOf<QTextEdit>(w, "PreviewEdit");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->document()->isEmpty(); }, 10000));

  // Every file checked and recovered: none is taken for one of a disk that is gone.
  CResultsPage* page = w.ResultsPage();
  for (const FileTypeCategoryInfo& info : FileTypeCategories())
    if (CTreeNodeUI* node = page->CategoryNode(info.category); node->IsVisible())
      page->TypeTree()->SetChecked(node, true);
  const RecordList checked = results.CheckedRecords();
  ASSERT_FALSE(checked.empty());
  const std::string target = dir_.File("recovered");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  page->chooseFolder = [target] { return QString::fromStdString(target + "/"); };
  AcceptBoxes anyQuestion;
  RunInModalLoop([&](QWidget* modal) {
    auto* finish = modal->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 120000));
    finish->click();
  }, "CRecoverProcessWnd");
  ClickOn(w, "BtnRecover");
  EXPECT_EQ(anyQuestion.count, 0) << "the recovery asked about files of a disk that is gone";
  const RecoverRunSummary& run = page->LastRecovery();
  ASSERT_EQ(run.files.size(), checked.size());
  size_t recovered = 0;
  for (const auto& file : run.files) recovered += file.Succeeded() ? 1 : 0;
  EXPECT_GT(recovered, 4u);
  window_.reset();
}

INSTANTIATE_TEST_SUITE_P(Images, MainWindowResume, ::testing::Values("fat32.img", "fat32_part.img"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });
