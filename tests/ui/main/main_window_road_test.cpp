// The whole road through the main window, as a user clicks it: an image file as a source, the
// scan dialog to its end, the search dialog, the result page with its tree and check marks,
// and the recover dialog, down to recovered files whose bytes equal the originals, while the
// image itself stays as it was. Real engines over the fixture images, offscreen.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <map>
#include <set>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/output_file.h"
#include "recovery_campaign.h"
#include "services/language_manager.h"
#include "test_support.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/list_control.h"
#include "ui/controls/tree_list.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"
#include "ui/recover/search_process_wnd.h"
#include "ui/results/found_file_results.h"
#include "ui/results_page/file_type_page.h"
#include "ui/results_page/results_page.h"
#include "ui/main/scan_control.h"
#include "ui/scan/scan_launcher.h"
#include "ui/scan/scan_process_wnd.h"
#include "main_window_clicks.h"
#include "ui_test_support.h"

namespace {

using RoadWindow = ClickableWindow;

// The modal windows that ran, in order, and whether a search ever ran inside a scan dialog.
class ModalWatch {
 public:
  ModalWatch() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr || modal == last_) return;
      last_ = modal;
      seen.push_back(modal->metaObject()->className());
      if (qobject_cast<CSearchProcessWnd*>(modal) == nullptr) return;
      for (QWidget* top : QApplication::topLevelWidgets())
        if (qobject_cast<CScanProcessWnd*>(top) != nullptr && top->isVisible()) searchInsideScan = true;
    });
    timer_.start(1);
  }
  std::vector<std::string> seen;
  bool searchInsideScan = false;

 private:
  QTimer timer_;
  QPointer<QWidget> last_;
};

// Answers every message box that opens while it lives with `button`.
class BoxAnswers {
 public:
  explicit BoxAnswers(const char* button) {
    QObject::connect(&timer_, &QTimer::timeout, [this, button] {
      auto* box = qobject_cast<CMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible() || box == answered_) return;
      answered_ = box;
      ++count;
      QTimer::singleShot(0, box, [box, button] { box->FindControl<QAbstractButton>(QString::fromLatin1(button))->click(); });
    });
    timer_.start(2);
  }
  int count = 0;

 private:
  QTimer timer_;
  QPointer<QWidget> answered_;
};

struct RoadCase {
  const char* image;
  int32_t mode;
  bool quickFormat;  // FATs and root folder cleared before the scan
};

class MainWindowRoad : public ::testing::TestWithParam<RoadCase> {
 protected:
  MainWindowRoad() : languages_(CORV_PROGRAM_DIR) {
    SetLanguageLookup([this](std::string_view section) { return languages_.GetSection(section).GetEntries(); });
  }
  ~MainWindowRoad() override { SetLanguageLookup({}); }

  template <class T = QAbstractButton>
  T* Control(const char* name) const {
    return ControlOf<T>(*window_, name);
  }
  void Click(const char* name) { ClickOn(*window_, name); }
  void ClickCheckAll(CListUI* list) {
    QHeaderView* header = list->GetListHeader();
    const QPoint at(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at, QApplication::doubleClickInterval() + 20);
  }
  std::string Message(const char* key) { return languages_.GetSection("Messages").Get(key); }

  CLanguageManager languages_;
  OnlyRegisteredDisks registry_;
  ScopedDataHome home_;
  ScratchDir dir_;
  std::unique_ptr<RoadWindow> window_;
};

// The quick format of a FAT32 image: both FATs and the root folder's cluster become zeros.
void QuickFormatFat32(const std::string& image, const std::string& fixture) {
  const std::map<std::string, std::string> info = LoadInfo(fixture);
  const auto number = [&](const char* key) { return std::stoull(info.at(key)); };
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  const uint64_t fats = number("fat_count") * number("fat_sectors") * 512;
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(number("reserved_sectors") * 512), fats, 0);
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(number("first_data_sector") * 512), 512, 0);
  WriteFileBytes(image, bytes);
}

}  // namespace

TEST_P(MainWindowRoad, FromAnImageFileToRecoveredFilesByClicks) {
  const RoadCase& c = GetParam();
  REQUIRE_FIXTURE(c.image);
  const std::string image = CopyFixtureToTemp(c.image, dir_.path());
  if (c.quickFormat) QuickFormatFat32(image, c.image);
  const std::string imageHash = Sha256OfFile(image);

  window_ = std::make_unique<RoadWindow>();
  RoadWindow& w = *window_;
  w.Create();
  w.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.IsInitialised(); }, 5000));

  // The mode, the image as a source and its row chosen.
  if (c.mode == kScanModeQuick) {
    ChooseQuickScan(w);
  } else {
    Click("BtnDeepRecovery");
  }
  ASSERT_EQ(w.CurrentPage(), kSourcePage);
  ASSERT_EQ(w.ScanMode(), static_cast<uint32_t>(c.mode));
  const int row = w.SourcePage()->AddImageFileRow(image);
  ASSERT_GE(row, 0);
  w.SourcePage()->List()->SelectSingleItem(row);
  ASSERT_NE(w.Sources().Selected(), nullptr);
  EXPECT_EQ(w.Sources().Selected()->imagePath, image);
  EXPECT_FALSE(Control("TabRecover")->isEnabled());

  // The file types, then the scan: the scan dialog runs to its end, then the search dialog
  // (never inside it), then the result page.
  Click("BtnAdvanceScan");
  ASSERT_EQ(w.CurrentPage(), kFileTypePage);
  EXPECT_TRUE(w.FileTypePage()->Filter().Contains("jpg"));
  ModalWatch modals;
  Click("BtnScan");
  EXPECT_EQ(modals.seen, (std::vector<std::string>{"CScanProcessWnd", "CSearchProcessWnd"}));
  EXPECT_FALSE(modals.searchInsideScan);
  ASSERT_EQ(w.CurrentPage(), kRecoverPage);
  EXPECT_TRUE(w.ScanFromFileTypePage());
  EXPECT_TRUE(Control("TabRecover")->isEnabled() && Control("TabRecover")->isChecked());
  const CFoundFileResults& results = w.FoundFiles();
  const size_t found = results.FoundFiles().size();
  ASSERT_GT(found, 4u);
  EXPECT_TRUE(Control<QLabel>("Txt2")->text().contains(QString::number(found))) << Control<QLabel>("Txt2")->text().toStdString();

  // The tree: every category with files shows its count; the first group is listed.
  CResultsPage* page = w.ResultsPage();
  CFileTreeUI* tree = page->TypeTree();
  size_t listedInTree = 0;
  for (const FileTypeCategoryInfo& info : FileTypeCategories()) {
    CTreeNodeUI* node = page->CategoryNode(info.category);
    if (!node->IsVisible()) continue;
    const size_t count = results.Tree().categories[static_cast<size_t>(info.category)].fileCount;
    EXPECT_TRUE(node->GetItemText().endsWith(QStringLiteral(" (%1)").arg(count))) << node->GetItemText().toStdString();
    listedInTree += count;
  }
  EXPECT_GT(listedInTree, 0u);
  ASSERT_GT(page->FileList()->GetChildCount(), 0);
  // The first file of the first group is previewed beside the list.
  auto* preview = Control<QTextEdit>("PreviewEdit");
  EXPECT_TRUE(QTest::qWaitFor([&] { return !preview->document()->isEmpty(); }, 10000));
  EXPECT_FALSE(Control("BtnRecover")->isEnabled());
  EXPECT_EQ(Control<QLabel>("SelectedFileInfo")->text().toStdString(), Message("MSG0803"));

  // Every category checked; the check-all item takes the shown group out and back once per
  // click (one click, one change, however many listen).
  for (const FileTypeCategoryInfo& info : FileTypeCategories())
    if (CTreeNodeUI* node = page->CategoryNode(info.category); node->IsVisible()) tree->SetChecked(node, true);
  const RecordList checked = results.CheckedRecords();
  ASSERT_EQ(checked.size(), listedInTree);
  const size_t shownRows = results.ListedRows().size();
  ClickCheckAll(page->FileList());
  EXPECT_EQ(results.CheckedRecords().size(), checked.size() - shownRows);
  ClickCheckAll(page->FileList());
  EXPECT_EQ(results.CheckedRecords().size(), checked.size());
  EXPECT_TRUE(Control("BtnRecover")->isEnabled());
  EXPECT_NE(Control<QLabel>("SelectedFileInfo")->text().toStdString(), Message("MSG0803"));

  // Closing the window with checked files never recovered asks once; No keeps it open.
  {
    BoxAnswers keep("cancelbtn");
    EXPECT_FALSE(w.close());
    EXPECT_EQ(keep.count, 1);
    EXPECT_TRUE(w.isVisible());
  }

  // BtnRecover: the folder, the recover dialog to its end.
  const std::string target = dir_.File("recovered");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  page->chooseFolder = [target] { return QString::fromStdString(target + "/"); };
  int recoverDialogs = 0;
  RunInModalLoop([&](QWidget* modal) {
    ++recoverDialogs;
    auto* finish = modal->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 120000));
    finish->click();
  });
  Click("BtnRecover");
  EXPECT_EQ(recoverDialogs, 1);
  const RecoverRunSummary& run = page->LastRecovery();
  ASSERT_EQ(run.files.size(), checked.size());

  // The recovered files against the originals (by name and size; names met twice skipped).
  const auto originals = OriginalsByNameAndSize(c.image);
  size_t matched = 0;
  for (size_t i = 0; i < checked.size(); ++i) {
    const auto key = std::make_pair(RecordName(checked[i]), checked[i].size);
    const auto it = originals.find(key);
    if (it == originals.end()) continue;
    ASSERT_TRUE(run.files[i].Succeeded()) << key.first << ": " << run.files[i].status;
    EXPECT_EQ(Sha256OfFile(run.files[i].path), it->second) << key.first;
    ++matched;
  }
  EXPECT_GE(matched, 4u);
  ExpectAllInside(target);
  EXPECT_EQ(Sha256OfFile(image), imageHash) << "the source image was changed";
  {
    // Once recovered, the window closes without a question.
    BoxAnswers none("cancelbtn");
    QCloseEvent close;
    QApplication::sendEvent(&w, &close);
    EXPECT_TRUE(close.isAccepted());
    EXPECT_EQ(none.count, 0);
  }

  // A second scan drops the results before its engine goes; its search shows them anew. A
  // finished deep scan has nothing to resume: no question, the scan starts afresh.
  Click("BtnPrev");
  ASSERT_EQ(w.CurrentPage(), kFileTypePage);
  BoxAnswers afresh("cancelbtn");
  Click("BtnScan");
  EXPECT_EQ(afresh.count, 0) << "a finished scan was offered for resuming";
  ASSERT_EQ(w.CurrentPage(), kRecoverPage);
  EXPECT_EQ(results.FoundFiles().size(), found);
  EXPECT_TRUE(results.CheckedRecords().empty()) << "a new search starts without marks";
  QLabel* notes = page->NotesLabel();
  ASSERT_NE(notes, nullptr);
  const std::string stoppedKey = c.mode == kScanModeDeep ? "ScanStoppedList" : "ScanStoppedQuickList";
  const std::string stoppedText = Message(stoppedKey.c_str());
  const std::string stoppedStart = stoppedText.substr(0, stoppedText.find('%'));
  ASSERT_FALSE(stoppedStart.empty());
  EXPECT_FALSE(notes->text().toStdString().find(stoppedStart) != std::string::npos);

  // A scan stopped by the user: the result page says that its list is partial.
  auto held = std::make_shared<std::atomic<bool>>(false);
  auto released = std::make_shared<Latch>();  // once the cancel has been answered
  w.ScanControl()->Launcher().workerReportHook = [held, released](CScanProcessWnd*, int32_t) {
    if (held->exchange(true)) return;
    released->Wait();
  };
  QTimer stopper;
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    auto* dialog = qobject_cast<CScanProcessWnd*>(QApplication::activeModalWidget());
    if (!held->load() || dialog == nullptr || !dialog->isVisible()) return;
    stopper.stop();
    QTimer::singleShot(0, dialog, [dialog, released] {
      dialog->FindControl<QAbstractButton>("cancelbtn")->click();  // returns once answered
      released->Open();
    });
  });
  stopper.start(2);
  Click("BtnPrev");
  {
    BoxAnswers stop("okbtn");
    Click("BtnScan");
    EXPECT_EQ(stop.count, 1);
  }
  w.ScanControl()->Launcher().workerReportHook = nullptr;
  ASSERT_EQ(w.CurrentPage(), kRecoverPage);
  EXPECT_TRUE(notes->isVisibleTo(&w));
  EXPECT_NE(notes->text().toStdString().find(stoppedStart), std::string::npos) << notes->text().toStdString();
  window_.reset();
}

INSTANTIATE_TEST_SUITE_P(Images, MainWindowRoad,
                         ::testing::Values(RoadCase{"fat32.img", kScanModeQuick, false},
                                           RoadCase{"ntfs.img", kScanModeQuick, false},
                                           RoadCase{"fat32.img", kScanModeDeep, true}),
                         [](const auto& info) {
                           std::string n = info.param.image;
                           return n.substr(0, n.find('.')) + (info.param.quickFormat ? "_formatted_deep" : "_quick");
                         });
