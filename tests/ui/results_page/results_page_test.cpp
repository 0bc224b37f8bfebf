// The file-type page, the search dialog, the result page (type tree, file list, sorting,
// check marks, summary) and the recover dialog, as a user drives them: real windows on the
// offscreen platform over real scans of the test images, down to recovered files whose bytes
// equal the originals.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <map>
#include <optional>
#include <set>

#include "engine/core/recovery_engine_stubs.h"
#include "engine/deep/professional_recovery.h"
#include "engine/factories/engine_factories.h"
#include "engine/structures/byte_order.h"
#include "faulty_source.h"
#include "fixture_images.h"
#include "platform/win_error.h"
#include "platform/error_text.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "recover_reporting_engine.h"
#include "recovery_campaign.h"
#include "results_fixtures.h"
#include "services/language_manager.h"
#include "services/text_format.h"
#include "sysfs_fixture.h"
#include "test_support.h"
#include "user_race.h"
#include "ui/base/language_texts.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/inline_markup.h"
#include "ui/controls/list_control.h"
#include "ui/controls/pagination.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/recover/recover_target.h"
#include "ui/recover/search_process_wnd.h"
#include "ui/results_page/file_type_page.h"
#include "ui/results_page/results_page.h"
#include "ui/scan/scan_launcher.h"
#include "ui/sources/source_items.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

// The shipped English texts, as the program reads them.
class ShippedTexts {
 public:
  ShippedTexts() : language_(CORV_PROGRAM_DIR) {
    SetLanguageLookup([this](std::string_view section) { return language_.GetSection(section).GetEntries(); });
  }
  ~ShippedTexts() { SetLanguageLookup({}); }
  std::string Message(std::string_view key) { return language_.GetSection("Messages").Get(key); }

 private:
  CLanguageManager language_;
};

// The main window's part in this: the two pages in a window with the summary line and the
// recover button of its bottom bar.
struct PageHost {
  PageHost() {
    auto* layout = new QVBoxLayout(&window);
    fileType = LoadSkinLayout(QStringLiteral("xml/FileType.ui"), &window);
    recoverFile = LoadSkinLayout(QStringLiteral("xml/RecoverFile.ui"), &window);
    summary = new QLabel(&window);
    summary->setObjectName(QStringLiteral("SelectedFileInfo"));
    button = new QPushButton(QStringLiteral("Recover"), &window);
    button->setObjectName(QStringLiteral("BtnRecover"));
    layout->addWidget(fileType);
    layout->addWidget(recoverFile);
    layout->addWidget(summary);
    layout->addWidget(button);
    fileType->hide();  // one page at a time, as the main window shows them
    window.resize(1000, 650);
    window.show();
    typePage = std::make_unique<CFileTypePage>(fileType);
    page = std::make_unique<CResultsPage>(recoverFile, &window, &results, &sources);
  }
  CListUI* list() const { return page->FileList(); }
  CFileTreeUI* tree() const { return page->TypeTree(); }

  QWidget window;
  QWidget* fileType = nullptr;
  QWidget* recoverFile = nullptr;
  QLabel* summary = nullptr;
  QPushButton* button = nullptr;
  CFoundFileResults results;
  SourceItems sources;
  std::unique_ptr<CFileTypePage> typePage;
  std::unique_ptr<CResultsPage> page;
};

SourceItem* AddScannedImage(SourceItems& sources, const std::string& path, int32_t mode) {
  SourceItem* item = sources.AddImage(path);
  item->engine = CreateEngineForImage(path, item->engineKey, mode);
  if (item->engine == nullptr || item->engine->Scan(nullptr) != 0) ADD_FAILURE() << "scan of " << path;
  return item;
}

// Runs the recover button's road into `target` and waits in the recover dialog until its work
// has ended; returns the dialog's detail rows (as drawn: file, status) and closes it.
// `picture`: also a gallery picture of the ended dialog with its details shown.
std::vector<std::pair<QString, QString>> RecoverInto(PageHost& host, const std::string& target,
                                                     const QString& picture = {}) {
  host.page->chooseFolder = [target] { return QString::fromStdString(target + "/"); };
  std::vector<std::pair<QString, QString>> rows;
  RunInModalLoop([&](QWidget* modal) {
    auto* finish = modal->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
    ASSERT_NE(finish, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 120000));
    EXPECT_FALSE(modal->findChild<QAbstractButton*>(QStringLiteral("CancelBtn"))->isVisible());
    auto* list = modal->findChild<CListUI*>(QStringLiteral("DetailList"));
    for (int r = 0; r < list->GetChildCount(); ++r)
      rows.emplace_back(list->GetColumnText(r, 0), list->GetColumnText(r, 1));
    if (!picture.isEmpty()) {
      modal->findChild<QAbstractButton*>(QStringLiteral("DetailBtn"))->click();
      QCoreApplication::sendPostedEvents();  // the layouts of the grown window
      QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
      EXPECT_TRUE(modal->grab().save(QStringLiteral(CORV_GALLERY_DIR "/") + picture + QStringLiteral(".png")));
    }
    finish->click();
  }, "CRecoverProcessWnd");
  host.button->click();
  return rows;
}

void CheckEveryCategory(PageHost& host) {
  for (const FileTypeCategoryInfo& info : FileTypeCategories())
    if (CTreeNodeUI* node = host.page->CategoryNode(info.category); node->IsVisible()) host.tree()->SetChecked(node, true);
}

// Selects the largest group of the results in the tree (the list to sort and check in).
uint32_t ShowLargestGroup(PageHost& host) {
  const FileGroups& groups = host.results.Groups();
  uint32_t best = 0;
  for (uint32_t g = 0; g < groups.size(); ++g)
    if (groups[g].records.size() > groups[best].records.size()) best = g;
  EXPECT_TRUE(host.tree()->SelectNode(host.page->GroupNode(best)));
  return best;
}

// The text of the message box that the next modal run shows, read before its OK is pressed.
void ReadNextMessageBox(QString* said) {
  RunInModalLoop([said](QWidget* box) {
    *said = box->findChild<QLabel*>(QStringLiteral("message"))->text();
    box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
  }, "CMessageBox");
}

void ClickHeader(CListUI* list, int column) {
  if (list->GetChildCount() > 0) list->scrollTo(list->model()->index(0, column));
  QHeaderView* header = list->GetListHeader();
  const QPoint at(header->sectionViewportPosition(column) + header->sectionSize(column) / 2, header->height() / 2);
  // Apart by more than a double click, as a person clicks.
  QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at, QApplication::doubleClickInterval() + 20);
  ASSERT_TRUE(header->viewport()->rect().contains(at));
}

void ClickRowCheck(CListUI* list, int row) {
  list->scrollTo(list->model()->index(row, 0));
  const QRect box = list->GetCellGeometry(row, 0).check.ToQRect();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, box.center());
}


class ResultsPageTest : public ::testing::Test {
 protected:
  // The scan of an image and the search over it, as the main window runs them; null when the
  // search did not reach its end.
  static SourceItem* ScanAndSearch(PageHost& host, const std::string& image, int32_t mode) {
    SourceItem* source = AddScannedImage(host.sources, image, mode);
    return host.page->RunSearch({source}, host.typePage->Filter()) ? source : nullptr;
  }

  ShippedTexts texts_;
  ScopedDataHome home_;
  ScratchDir dir_;
};

}  // namespace

// ---- the whole road

struct RoadCase {
  const char* image;
  int32_t mode;
};

class FromTypePageToRecoveredFiles : public ResultsPageTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(FromTypePageToRecoveredFiles, CheckedFilesComeBackByteForByte) {
  const RoadCase& c = GetParam();
  REQUIRE_FIXTURE(c.image);
  PageHost host;
  // The type page: everything is chosen at first; the video button takes the videos away.
  EXPECT_TRUE(host.typePage->Filter().Contains("jpg"));
  host.typePage->CategoryButton(FileTypeCategory::kVideo)->click();
  EXPECT_FALSE(host.typePage->Filter().Contains("avi"));
  ASSERT_NE(ScanAndSearch(host, FixturePath(c.image), c.mode), nullptr);
  ASSERT_GT(host.results.FoundFiles().size(), 4u);
  EXPECT_FALSE(host.page->CategoryNode(FileTypeCategory::kVideo)->IsVisible());
  // The first group is shown, its first row selected.
  ASSERT_TRUE(host.results.ShownGroup().has_value());
  EXPECT_EQ(host.list()->GetFirstSelItem(), 0);
  EXPECT_FALSE(host.button->isEnabled());
  EXPECT_EQ(host.summary->text().toStdString(), texts_.Message("MSG0803"));

  CheckEveryCategory(host);
  const RecordList checked = host.results.CheckedRecords();
  EXPECT_EQ(checked.size(), host.results.FoundFiles().size());
  EXPECT_TRUE(host.button->isEnabled());

  const auto originals = OriginalsByNameAndSize(c.image);
  const std::string target = dir_.File("recovered");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  const auto rows = RecoverInto(host, target, QStringLiteral("RecoverProcessWnd_") + QString::fromLatin1(c.image).section('.', 0, 0));
  EXPECT_EQ(host.page->RecoverFolder(), target);
  const RecoverRunSummary& run = host.page->LastRecovery();
  ASSERT_EQ(run.files.size(), checked.size());
  EXPECT_EQ(rows.size(), checked.size());
  size_t matched = 0;
  for (size_t i = 0; i < checked.size(); ++i) {
    const RecoverFileResult& r = run.files[i];
    const auto key = std::make_pair(RecordName(checked[i]), checked[i].size);
    EXPECT_EQ(fs::path(r.path).parent_path().string(), target + "/" + RecoverCategoryFolder(key.first));
    const auto it = originals.find(key);
    if (it == originals.end()) continue;
    ASSERT_TRUE(r.Succeeded()) << key.first << ": " << r.status;
    EXPECT_EQ(Sha256OfFile(r.path), it->second) << key.first;
    ++matched;
  }
  EXPECT_GE(matched, 4u);
  ExpectAllInside(target);
  // A recovery leaves the marks as they were.
  EXPECT_EQ(host.results.CheckedRecords().size(), checked.size());
}

INSTANTIATE_TEST_SUITE_P(Images, FromTypePageToRecoveredFiles,
                         ::testing::Values(RoadCase{"fat32.img", kScanModeQuick}, RoadCase{"ntfs.img", kScanModeQuick},
                                           RoadCase{"fat16.img", kScanModeDeep}),
                         [](const auto& info) {
                           std::string n = info.param.image;
                           return n.substr(0, n.find('.')) + (info.param.mode == kScanModeDeep ? "_deep" : "_quick");
                         });

// ---- the type page

TEST_F(ResultsPageTest, TypePageOptionsComeFromTheTableAndSwitchTheFilter) {
  PageHost host;
  const auto table = FileTypeOptions();
  for (uint16_t id = 0; id < table.size(); ++id) {
    QCheckBox* box = host.typePage->OptionControl(FileTypeOptionId{id});
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text().toStdString(), table[id].text);
    EXPECT_EQ(box->property("userData").toString().toStdString(), table[id].userData);
    EXPECT_TRUE(box->isChecked());
  }
  EXPECT_NE(host.fileType->findChild<QCheckBox*>(QStringLiteral("OptOtherFileItem")), nullptr);
  const FileTypeFilter& filter = host.typePage->Filter();
  EXPECT_TRUE(filter.OtherSelected());
  // "rm" is on an audio and a video option: the video one, registered later, holds it.
  EXPECT_EQ(OptionOf(filter.Find("rm")).category, FileTypeCategory::kVideo);

  // The photo button: off and on again, every photo option with it.
  host.typePage->CategoryButton(FileTypeCategory::kPhoto)->click();
  EXPECT_FALSE(host.typePage->CategoryOption(FileTypeCategory::kPhoto)->isChecked());
  for (FileTypeOptionId id : OptionIdsOf(FileTypeCategory::kPhoto))
    EXPECT_FALSE(host.typePage->OptionControl(id)->isChecked());
  EXPECT_FALSE(filter.Contains("jpg"));
  EXPECT_FALSE(filter.Contains("bmp"));
  host.typePage->CategoryButton(FileTypeCategory::kPhoto)->click();
  EXPECT_TRUE(filter.Contains("jpeg"));

  // Only JPG/JPEG left.
  for (const FileTypeCategoryInfo& info : FileTypeCategories()) host.typePage->CategoryOption(info.category)->setChecked(false);
  EXPECT_EQ(host.typePage->JoinMasks(), "");
  const FileTypeOptionId jpg = FirstOptionOf(FileTypeCategory::kPhoto);
  uint16_t jpgId = jpg.value;
  while (table[jpgId].userData != "jpg|jpeg") ++jpgId;
  host.typePage->OptionControl(FileTypeOptionId{jpgId})->setChecked(true);
  EXPECT_EQ(host.typePage->JoinMasks(), "*.jpeg|*.jpg");
}

// ---- names from the disk

TEST_F(ResultsPageTest, HostileNamesAreShownAsTextAndRecoveredInsideTheTarget) {
  std::multiset<std::string> planted;
  const std::string image = MakeHostileNamesImage(dir_.path(), HostileNames(), &planted);
  if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  PageHost host;
  SourceItem* source = ScanAndSearch(host, image, kScanModeQuick);
  ASSERT_NE(source, nullptr);
  CheckEveryCategory(host);
  // Every group's rows: one line each, and the list draws them as plain text.
  EXPECT_FALSE(host.list()->ItemInfo().showHtml);
  std::set<std::string> shown;
  for (uint32_t g = 0; g < host.results.Groups().size(); ++g) {
    ASSERT_TRUE(host.tree()->SelectNode(host.page->GroupNode(g)));
    for (int r = 0; r < host.list()->GetChildCount(); ++r) {
      const QString name = host.list()->GetColumnText(r, 1);
      for (QChar ch : name) EXPECT_GE(ch.unicode(), 0x20) << name.toStdString();
      shown.insert(name.toStdString());
    }
  }
  EXPECT_TRUE(shown.count("<b>bo</b>.txt"));
  EXPECT_TRUE(shown.count("../../x.txt"));
  // Bidirectional controls are shown, not obeyed.
  EXPECT_TRUE(shown.count("evil-file\xEF\xBF\xBDtxt.exe"));
  EXPECT_TRUE(shown.count("isolate\xEF\xBF\xBDname\xEF\xBF\xBD.doc"));
  // So are the marks, and line and paragraph separators break no row.
  EXPECT_TRUE(shown.count("marks\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.doc"));
  // Other invisible characters are shown too: the name is told from its look-alike.
  EXPECT_TRUE(shown.count("hidden\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.doc"));
  EXPECT_TRUE(shown.count("hidden.doc"));

  const std::string target = dir_.File("a/b/out");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  const auto rows = RecoverInto(host, target);
  ExpectOnlyPlantedFilesInside(dir_.File("a"), target, planted);
  // The detail rows: drawn, each shows its name as it stands; no name adds a colour.
  ASSERT_EQ(rows.size(), HostileNames().size());
  bool sawMarkupName = false;
  for (const auto& [file, status] : rows) {
    for (const MarkupRun& run : ParseMarkup(file)) EXPECT_FALSE(run.color.isValid()) << file.toStdString();
    EXPECT_EQ(MarkupPlainText(status), QStringLiteral("Success"));
    if (MarkupPlainText(file) == QStringLiteral("document/<b>bo<_b>.txt")) sawMarkupName = true;
  }
  EXPECT_TRUE(sawMarkupName);
}

// ---- sorting

TEST_F(ResultsPageTest, EveryColumnSortsByAHeaderClickAndASecondClickReverses) {
  REQUIRE_FIXTURE("fat16.img");
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat16.img"), kScanModeDeep), nullptr);
  ShowLargestGroup(host);
  CListUI* list = host.list();
  ASSERT_GE(list->GetChildCount(), 3);
  auto recordAt = [&](int row) -> const FoundFileRecord& { return host.results.Record(static_cast<uint32_t>(list->GetRowTag(row))); };
  auto tags = [&] {
    std::vector<quintptr> t;
    for (int r = 0; r < list->GetChildCount(); ++r) t.push_back(list->GetRowTag(r));
    return t;
  };
  struct Click {
    FileListColumn column;
    int firstSign;  // the first click: 1 ascending, -1 descending
  };
  for (const Click& click : {Click{FileListColumn::kName, 1}, Click{FileListColumn::kSize, -1},
                             Click{FileListColumn::kModified, -1}, Click{FileListColumn::kCreated, -1},
                             Click{FileListColumn::kType, 1}}) {
    const int column = static_cast<int>(click.column);
    for (int sign : {click.firstSign, -click.firstSign}) {
      ClickHeader(list, column);
      EXPECT_EQ(list->GetSelectItemCount(), 0);
      EXPECT_TRUE(list->HeaderItem(column).text.endsWith(sign > 0 ? QStringLiteral("\u25B2") : QStringLiteral("\u25BC"))) << list->HeaderItem(column).text.toStdString() << " " << column << " " << sign;
      for (int r = 1; r < list->GetChildCount(); ++r) {
        const int order = CompareFileRows(recordAt(r - 1), recordAt(r), click.column);
        EXPECT_LE(order * sign, 0) << FileListHeaderName(click.column) << " row " << r;
      }
    }
  }
  // The path column is the same text on every row: the stable sort keeps the order.
  const auto before = tags();
  ClickHeader(list, static_cast<int>(FileListColumn::kPath));
  EXPECT_EQ(tags(), before);
  // The check-all item sorts nothing.
  ClickHeader(list, static_cast<int>(FileListColumn::kCheck));
  EXPECT_EQ(tags(), before);
}

// ---- pages

// A group of 1000 files fits one page; the 1001st opens a second page that holds it alone.
// The page shown is the one marked, page 1 from the start; a new sort starts at page 1, and
// the carved names, numbers, sort by their number.
TEST_F(ResultsPageTest, AThousandRowsFillOnePageAndTheNextRowOpensASecond) {
  for (const size_t files : {size_t{1000}, size_t{1001}}) {
    SCOPED_TRACE(files);
    // A raw image of one-sector bitmaps, each carved on its own.
    std::vector<uint8_t> image((files + 8) * 512, 0);
    for (size_t i = 0; i < files; ++i) {
      uint8_t* bmp = &image[i * 512];
      bmp[0] = 'B';
      bmp[1] = 'M';
      WriteLe32(bmp + 2, 512);
      WriteLe32(bmp + 10, 54);
      WriteLe32(bmp + 14, 40);
      WriteLe32(bmp + 18, 1);
      WriteLe32(bmp + 22, 1);
      WriteLe16(bmp + 26, 1);
      WriteLe16(bmp + 28, 24);
      bmp[54] = static_cast<uint8_t>(i);
    }
    const std::string path = dir_.File("bitmaps" + std::to_string(files) + ".img");
    WriteFileBytes(path, image);
    PageHost host;
    ASSERT_NE(ScanAndSearch(host, path, kScanModeDeep), nullptr);
    const uint32_t group = ShowLargestGroup(host);
    ASSERT_EQ(host.results.Groups()[group].records.size(), files);
    EXPECT_EQ(host.list()->GetChildCount(), 1000);
    CPaginationUI* pages = host.page->Pages();
    ASSERT_NE(pages, nullptr);
    EXPECT_EQ(pages->GetPageCount(), files > 1000 ? 2 : 1);
    EXPECT_EQ(pages->isVisibleTo(&host.window), files > 1000);
    if (files > 1000) {
      const auto marked = [&] {
        QAbstractButton* button = pages->PageGroup()->checkedButton();
        return button != nullptr ? button->text() : QString();
      };
      EXPECT_EQ(marked(), QStringLiteral("1"));
      pages->NextButton()->click();
      EXPECT_EQ(pages->GetCurrentPage(), 2);
      EXPECT_EQ(marked(), QStringLiteral("2"));
      EXPECT_EQ(host.list()->GetChildCount(), 1);
      QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
      EXPECT_TRUE(host.recoverFile->grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverFile_pages.png")));
      ClickHeader(host.list(), static_cast<int>(FileListColumn::kName));
      EXPECT_EQ(pages->GetCurrentPage(), 1);
      EXPECT_EQ(marked(), QStringLiteral("1"));
      EXPECT_EQ(host.page->PageFirstRow(), 0u);
      EXPECT_EQ(host.list()->GetChildCount(), 1000);
      // Names of a few digits and of more: by number, not by their first digit.
      int64_t last = -1;
      std::set<size_t> digits;
      for (uint32_t index : host.results.ListedRows()) {
        const std::string name = RecordName(host.results.Record(index));
        const int64_t number = std::stoll(name.substr(0, name.find('.')));
        digits.insert(name.find('.'));
        EXPECT_LT(last, number) << name;
        last = number;
      }
      EXPECT_GT(digits.size(), 1u) << "the names differ in their count of digits";
    }
  }
}

// At the window's own size (1000 x 650) every column of the list shows: sizes, times, the path
// and the type whole (the sizes of 1000 to 1023 bytes are the widest byte counts, the times of
// two-digit months and days the widest times), no column off to the right, and the names take
// the room that is left.
TEST_F(ResultsPageTest, AtTheWindowsOwnSizeTheColumnsFitTheirTexts) {
  PageHost host;
  // The program's fonts, as the main window carries them, and the page from edge to edge.
  host.window.setStyleSheet(SkinStyleSheet());
  host.window.layout()->setContentsMargins(0, 0, 0, 0);
  RecordList found;
  for (uint32_t i = 0; i < 24; ++i) {
    FoundFileRecord r{};
    r.driveLetter = 1001;
    r.engineKind = 1;
    r.recordIndex = i;
    r.size = 1000 + i;
    // From 2014-10-28: months and days of two digits, the widest times.
    r.lastWrite = 130590000000000000ull + 86400ull * 10000000ull * i;
    r.created = i % 2 ? 0 : r.lastWrite;
    SetRecordName(&r, ("IMG_" + std::to_string(4100 + i) + ".jpeg").c_str());
    found.push_back(r);
  }
  FileTypeFilter filter;
  filter.SelectAll();
  host.page->OnSearchFinished(found, filter);
  CListUI* list = host.list();
  ASSERT_EQ(list->GetChildCount(), 24);
  QHeaderView* header = list->horizontalHeader();
  ASSERT_TRUE(QTest::qWaitFor([&] { return header->length() == list->viewport()->width(); }, 10000))
      << header->length() << " " << list->viewport()->width();
  EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "no column lies off to the right";
  const QFontMetrics metrics = list->fontMetrics();
  for (int row = 0; row < list->GetChildCount(); ++row) {
    const FoundFileRecord& record = host.results.Record(static_cast<uint32_t>(list->GetRowTag(row)));
    for (FileListColumn column : {FileListColumn::kSize, FileListColumn::kModified, FileListColumn::kCreated,
                                  FileListColumn::kPath, FileListColumn::kType}) {
      const QString text = QString::fromStdString(FileRowText(record, column));
      EXPECT_LE(metrics.horizontalAdvance(text) + 8, header->sectionSize(static_cast<int>(column)))
          << FileListHeaderName(column) << ": " << text.toStdString();
    }
  }
  // The names have the rest of the list, never less than their least.
  EXPECT_GE(header->sectionSize(static_cast<int>(FileListColumn::kName)), 80);
  EXPECT_EQ(TextsThatDoNotFit(&host.window), "");
  QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
  EXPECT_TRUE(host.window.grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverFile_default_size.png")));
}

// ---- check marks

TEST_F(ResultsPageTest, RowsListAndTreeNodesCheckTogetherWithTheSummary) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  SourceItem* source = ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick);
  ASSERT_NE(source, nullptr);
  const uint32_t group = ShowLargestGroup(host);
  CTreeNodeUI* node = host.page->GroupNode(group);
  CListUI* list = host.list();
  const int rows = list->GetChildCount();
  ASSERT_GE(rows, 2);
  auto summaryOf = [&](uint64_t count, uint64_t bytes) {
    CheckedSummary s;
    s.count = count;
    s.totalBytes = bytes;
    return QString::fromStdString(CheckedSummaryText(s, [&](std::string_view k) { return texts_.Message(k); }));
  };
  auto checkAll = [&] { return list->HeaderItem(0).userData; };

  // One row: the group partly checked, check-all unchecked, the summary counts it.
  ClickRowCheck(list, 0);
  EXPECT_TRUE(list->IsColumnChecked(0, 0));
  EXPECT_TRUE(node->IsChecked());
  EXPECT_TRUE(node->IsUnAllSelected());
  EXPECT_EQ(checkAll(), QStringLiteral("unchecked"));
  const FoundFileRecord& first = host.results.Record(static_cast<uint32_t>(list->GetRowTag(0)));
  EXPECT_EQ(host.summary->text(), summaryOf(1, first.size));
  EXPECT_TRUE(host.button->isEnabled());
  // The other rows: the group checked, and check-all with it.
  uint64_t bytes = 0;
  for (int r = 0; r < rows; ++r) {
    if (r > 0) ClickRowCheck(list, r);
    bytes += host.results.Record(static_cast<uint32_t>(list->GetRowTag(r))).size;
  }
  EXPECT_FALSE(node->IsUnAllSelected());
  EXPECT_TRUE(node->IsChecked());
  EXPECT_EQ(checkAll(), QStringLiteral("checked"));
  EXPECT_EQ(host.summary->text(), summaryOf(rows, bytes));
  // Check-all again: nothing left.
  ClickHeader(list, 0);
  EXPECT_FALSE(node->IsChecked());
  for (int r = 0; r < rows; ++r) EXPECT_FALSE(list->IsColumnChecked(r, 0));
  EXPECT_EQ(host.summary->text().toStdString(), texts_.Message("MSG0803"));
  EXPECT_FALSE(host.button->isEnabled());
  // And once more: every row.
  ClickHeader(list, 0);
  for (int r = 0; r < rows; ++r) EXPECT_TRUE(list->IsColumnChecked(r, 0));
  EXPECT_TRUE(node->IsChecked());

  // A category node: all its groups; another category's leaves the shown rows alone.
  const FileTypeCategory shownCategory = OptionOf(host.results.Tree().FindGroupNode(group)->option).category;
  for (const FileTypeCategoryInfo& info : FileTypeCategories()) {
    CTreeNodeUI* category = host.page->CategoryNode(info.category);
    if (info.category == shownCategory || !category->IsVisible()) continue;
    host.tree()->SetChecked(category, true);
    EXPECT_EQ(host.results.CategoryCheckState(info.category), CheckState::kChecked);
    for (int r = 0; r < rows; ++r) EXPECT_TRUE(list->IsColumnChecked(r, 0));
    host.tree()->SetChecked(category, false);
    EXPECT_EQ(host.results.CategoryCheckState(info.category), CheckState::kUnchecked);
    EXPECT_EQ(checkAll(), QStringLiteral("checked"));
  }
  CTreeNodeUI* category = host.page->CategoryNode(shownCategory);
  host.tree()->SetChecked(category, false);
  for (int r = 0; r < rows; ++r) EXPECT_FALSE(list->IsColumnChecked(r, 0));
  EXPECT_EQ(checkAll(), QStringLiteral("unchecked"));
  host.tree()->SetChecked(category, true);
  EXPECT_EQ(host.results.CategoryCheckState(shownCategory), CheckState::kChecked);
  EXPECT_EQ(checkAll(), QStringLiteral("checked"));

  // A new search drops the marks, the rows and the nodes together.
  ASSERT_TRUE(host.page->RunSearch({source}, host.typePage->Filter()));
  EXPECT_TRUE(host.results.Summary().empty());
  EXPECT_EQ(host.summary->text().toStdString(), texts_.Message("MSG0803"));
  for (int r = 0; r < list->GetChildCount(); ++r) EXPECT_FALSE(list->IsColumnChecked(r, 0));
}

// Space on the list marks the selected row as a click on its box does, with the tree and the
// summary; checked files that no recovery took are what closing the window asks about.
TEST_F(ResultsPageTest, SpaceChecksTheSelectedRowAndCheckedFilesWaitForARecovery) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick), nullptr);
  const uint32_t group = ShowLargestGroup(host);
  CListUI* list = host.list();
  ASSERT_GE(list->GetChildCount(), 2);
  list->SelectSingleItem(0);
  EXPECT_FALSE(host.page->HasUnrecoveredCheckedFiles());
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_TRUE(list->IsColumnChecked(0, 0));
  EXPECT_TRUE(host.results.IsRecordChecked(static_cast<uint32_t>(list->GetRowTag(0))));
  EXPECT_EQ(host.results.Summary().count, 1u);
  EXPECT_TRUE(host.page->GroupNode(group)->IsUnAllSelected());
  EXPECT_TRUE(host.page->HasUnrecoveredCheckedFiles());
  QTest::keyClick(list, Qt::Key_Space);
  EXPECT_FALSE(list->IsColumnChecked(0, 0));
  EXPECT_TRUE(host.results.Summary().empty());
  EXPECT_FALSE(host.page->HasUnrecoveredCheckedFiles());

  QTest::keyClick(list, Qt::Key_Space);
  const std::string target = dir_.File("recovered");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  RecoverInto(host, target);
  EXPECT_EQ(host.page->LastRecovery().files.size(), 1u);
  EXPECT_FALSE(host.page->HasUnrecoveredCheckedFiles());
  list->SelectSingleItem(1);
  QTest::keyClick(list, Qt::Key_Space);  // a new mark waits again
  EXPECT_TRUE(host.page->HasUnrecoveredCheckedFiles());
}

namespace {

// Recovers the first record whole; waits in the middle of the second until the test has
// confirmed a stop, whose next report it then meets.
class StopInTheSecondFileEngine : public CRecoverReportingEngine {
 public:
  int32_t RecoverInto(const FoundFileRecord* record, RecoveryOutput* output) override {
    const uint8_t bytes[16] = {};
    if (output->file->Write(bytes, sizeof bytes) != 0) return winerr::kGenFailure;
    if (record->recordIndex == 0) return 0;
    midFile.Open();
    if (!stopConfirmed.Wait()) return winerr::kGenFailure;
    return Report(50) == CancelCode ? CancelCode : winerr::kGenFailure;
  }
  Latch midFile, stopConfirmed;
};

}  // namespace

// A stop that left checked files unrecovered leaves them waiting as a run that saved nothing
// does: closing the window asks, though the run saved a file before the stop.
TEST_F(ResultsPageTest, AStoppedRecoveryThatLeftCheckedFilesLeavesThemWaiting) {
  PageHost host;
  const std::string image = dir_.File("card.img");
  WriteFileBytes(image, std::vector<uint8_t>(64 * 1024, 0));
  SourceItem* source = host.sources.AddImage(image);
  ASSERT_NE(source, nullptr);
  auto owned = std::make_unique<StopInTheSecondFileEngine>();
  StopInTheSecondFileEngine* engine = owned.get();
  source->engine = std::move(owned);
  RecordList found;
  for (const char* name : {"first.txt", "second.txt", "third.txt"}) {
    FoundFileRecord r{};
    r.driveLetter = source->engineKey;
    r.recordIndex = static_cast<uint32_t>(found.size());
    r.size = 1000;
    SetRecordName(&r, name);
    found.push_back(r);
  }
  FileTypeFilter filter;
  filter.SelectAll();
  host.page->OnSearchFinished(found, filter);
  for (uint32_t i = 0; i < found.size(); ++i) host.results.SetRecordChecked(i, true);
  ASSERT_EQ(host.results.Summary().count, 3u);
  EXPECT_TRUE(host.page->HasUnrecoveredCheckedFiles());

  const std::string target = dir_.File("recovered");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  host.page->chooseFolder = [target] { return QString::fromStdString(target); };
  host.page->findScannedSource = [](const std::string&) { return nullptr; };
  RunInModalLoop([&](QWidget* modal) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return engine->midFile.IsOpen(); }, 10000));
    RunInModalLoop([](QWidget* box) { box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click(); },
                   "CMessageBox");
    modal->findChild<QAbstractButton*>(QStringLiteral("CancelBtn"))->click();
    engine->stopConfirmed.Open();
    auto* finish = modal->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
    finish->click();
  }, "CRecoverProcessWnd");
  host.page->RecoverCheckedFiles();
  const RecoverRunSummary& run = host.page->LastRecovery();
  EXPECT_TRUE(run.cancelled);
  ASSERT_EQ(run.files.size(), 1u);
  EXPECT_TRUE(run.files[0].Succeeded());
  EXPECT_EQ(run.notRecovered, 2u);
  EXPECT_EQ(run.firstNotRecovered, "second.txt");
  EXPECT_TRUE(host.page->HasUnrecoveredCheckedFiles()) << "the stop left two of the three";
}

// The scan dialog counts every record the engines hold; the list shows the files of the chosen
// types once. The line under the list says how many it leaves out and why, and after a stopped
// scan that the list is partial and how to go on.
TEST_F(ResultsPageTest, TheListSaysWhatItLeavesOutOfTheScanAndWhenTheScanWasStopped) {
  REQUIRE_FIXTURE("fat16.img");
  PageHost host;
  QLabel* notes = host.page->NotesLabel();
  ASSERT_NE(notes, nullptr);
  EXPECT_FALSE(notes->isVisibleTo(&host.window));
  SourceItem* source = ScanAndSearch(host, FixturePath("fat16.img"), kScanModeDeep);
  ASSERT_NE(source, nullptr);
  const uint64_t scanned = source->engine->GetItemCount();
  const uint64_t listed = host.results.FoundFiles().size();
  ASSERT_GT(scanned, listed);
  const std::string leftOut = FormatText(texts_.Message("ListLeftOut"), {scanned - listed});
  EXPECT_TRUE(notes->isVisibleTo(&host.window));
  EXPECT_EQ(notes->text().toStdString(), leftOut);

  host.page->SetScanStop(CResultsPage::ScanStop{43, true});
  EXPECT_EQ(notes->text().toStdString(), leftOut + "\n" + FormatText(texts_.Message("ScanStoppedList"), {43}));
  host.page->SetScanStop(CResultsPage::ScanStop{7, false});
  EXPECT_EQ(notes->text().toStdString(), leftOut + "\n" + FormatText(texts_.Message("ScanStoppedQuickList"), {7}));
  EXPECT_NE(texts_.Message("ScanStoppedList"), texts_.Message("ScanStoppedQuickList"));
  host.page->SetScanStop(std::nullopt);
  EXPECT_EQ(notes->text().toStdString(), leftOut);
  // A search of nothing at all leaves nothing out.
  FileTypeFilter none;
  ASSERT_TRUE(host.page->RunSearch({source}, none));
  EXPECT_EQ(host.results.FoundFiles().size(), 0u);
  EXPECT_EQ(notes->text().toStdString(),
            FormatText(texts_.Message("ListLeftOut"), {scanned}));
  QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
  host.page->SetScanStop(CResultsPage::ScanStop{43, true});
  // The layout takes the new lines.
  EXPECT_TRUE(QTest::qWaitFor([&] { return notes->height() >= notes->heightForWidth(notes->width()); },
                              30000));
  EXPECT_TRUE(host.recoverFile->grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverFile_notes.png")));
}

// The scan dialog's count and the result page's meet: the dialog counts the scan's records
// (what its label says), the page lists some of them and its note names the rest, so the two
// figures a person sees add up instead of contradicting each other.
TEST_F(ResultsPageTest, TheScanDialogsCountIsTheRecordsThePageListsOrSaysItLeavesOut) {
  REQUIRE_FIXTURE("fat16.img");
  PageHost host;
  SourceItem* source = host.sources.AddImage(CopyFixtureToTemp("fat16.img", dir_.path()));
  ASSERT_NE(source, nullptr);
  uint64_t shown = 0;
  // The worker waits after each report until the window has looked once more, so the watch
  // sees the figures however busy the machine is.
  std::atomic<uint64_t> reports{0}, looked{0};
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    const uint64_t upTo = reports.load();
    auto* dialog = qobject_cast<CScanProcessWnd*>(QApplication::activeModalWidget());
    auto* files = dialog ? dialog->FindControl<QLabel>(QStringLiteral("totalfile")) : nullptr;
    if (files != nullptr && files->isVisibleTo(dialog)) {
      const std::string label = texts_.Message("MSG0707") + " ";
      const std::string text = files->text().toStdString();
      EXPECT_EQ(text.compare(0, label.size(), label), 0) << text;
      if (text.compare(0, label.size(), label) == 0)
        shown = std::max<uint64_t>(shown, std::stoull(text.substr(label.size())));
    }
    looked = upTo;
  });
  watch.start(1);
  CScanLauncher launcher(&host.sources);
  launcher.workerReportHook = [&](CScanProcessWnd*, int32_t) {
    const uint64_t mine = ++reports;
    while (looked.load() < mine) std::this_thread::yield();
  };
  const ScanOutcome outcome = launcher.StartScan(&host.window, {source}, kScanModeDeep);
  watch.stop();
  ASSERT_TRUE(outcome.finished);
  ASSERT_TRUE(host.page->RunSearch({source}, host.typePage->Filter()));
  const uint64_t scanned = source->engine->GetItemCount();
  const uint64_t listed = host.results.FoundFiles().size();
  ASSERT_GT(shown, listed) << "the dialog counts more than the page lists";
  EXPECT_LE(shown, scanned);
  EXPECT_EQ(host.page->NotesLabel()->text().toStdString(),
            FormatText(texts_.Message("ListLeftOut"), {scanned - listed}));
  // The dialog's label and the page's note speak of the same thing.
  EXPECT_NE(texts_.Message("MSG0707").find("Records"), std::string::npos);
  EXPECT_NE(texts_.Message("ListLeftOut").find("records"), std::string::npos);
}

// ---- failures of the target

// A folder the run cannot write is said once, before the run: the box names the folder and
// the system's reason, and nothing is written or started.
TEST_F(ResultsPageTest, AFolderTheRunCannotWriteIsSaidOnceBeforeTheRun) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick), nullptr);
  CheckEveryCategory(host);
  const std::string folder = dir_.File("unwritable");
  const UnwritableFolder unwritable(folder);
  if (!unwritable.made()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  for (const std::string& chosen : {folder, folder + "/not made yet"}) {
    SCOPED_TRACE(chosen);
    host.page->chooseFolder = [chosen] { return QString::fromStdString(chosen); };
    QString said;
    int boxes = 0;
    RunInModalLoop([&](QWidget* box) {
      ++boxes;
      const QLabel* message = box->findChild<QLabel*>(QStringLiteral("message"));
      said = message->text();
      // The folder's line fits the box whole: no break inside the path.
      EXPECT_LE(message->fontMetrics().horizontalAdvance(QString::fromStdString(chosen)),
                message->contentsRect().width());
      if (chosen == folder) {
        QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
        EXPECT_EQ(TextsThatDoNotFit(box), "");
        EXPECT_TRUE(box->grab().save(QStringLiteral(CORV_GALLERY_DIR "/MessageBox_folder_unwritable.png")));
      }
      box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
    }, "CMessageBox");
    host.button->click();
    EXPECT_EQ(boxes, 1);
    // The folder has a line of its own, so the box breaks no line inside it; the reason follows.
    const QStringList lines = said.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3) << said.toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("The recovered files cannot be saved in this folder:"));
    EXPECT_EQ(lines[1].toStdString(), RecoverFolderFromChoice(QString::fromStdString(chosen)));
    EXPECT_EQ(lines[2].toStdString(), SystemErrorText(unwritable.reason()) + " Please choose another folder.");
    EXPECT_TRUE(host.page->LastRecovery().files.empty());
    EXPECT_EQ(host.page->RecoverFolder(), chosen);  // the next chooser opens there
    EXPECT_TRUE(ListTreeOnDisk(folder).empty());
  }
}

// As root, a folder of root's that other users can write is worked in only as the desktop user
// who started the program: without one the box says so before the run and nothing is written;
// with one the run's files are that user's.
TEST_F(ResultsPageTest, AsRootAFolderOthersCanWriteIsWrittenOnlyAsTheDesktopUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as another user needs root rights";
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick), nullptr);
  CheckEveryCategory(host);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string folder = dir_.File("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  {
    const ScopedDesktopHome noDesktopUser;
    host.page->chooseFolder = [folder] { return QString::fromStdString(folder); };
    QString said;
    ReadNextMessageBox(&said);
    host.button->click();
    EXPECT_EQ(said.toStdString(), TextWithLineOfItsOwn(texts_.Message("FolderWithoutUser"), folder, {}));
    EXPECT_TRUE(said.split('\n').contains(QString::fromStdString(folder))) << said.toStdString();
    EXPECT_TRUE(host.page->LastRecovery().files.empty());
    EXPECT_TRUE(ListTreeOnDisk(folder).empty());
  }
  const ScopedVariable sudo("SUDO_UID", "65534");
  // Root's own folder in the user's: the check asks as the user, who may not write there.
  const std::string users = dir_.File("users");
  const std::string roots = users + "/roots";
  ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
  ASSERT_EQ(chown(users.c_str(), 65534, 65534), 0);
  ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
  host.page->chooseFolder = [roots] { return QString::fromStdString(roots); };
  QString said;
  // The box says why: the program works there as the user, who may not write in root's folder.
  RunInModalLoop([&said](QWidget* box) {
    said = box->findChild<QLabel*>(QStringLiteral("message"))->text();
    QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
    EXPECT_EQ(TextsThatDoNotFit(box), "");
    EXPECT_TRUE(box->grab().save(QStringLiteral(CORV_GALLERY_DIR "/MessageBox_folder_not_the_users.png")));
    box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
  }, "CMessageBox");
  host.button->click();
  EXPECT_EQ(said.toStdString(),
            TextWithLineOfItsOwn(texts_.Message("RecoverFolderNotTheUsers"), roots, {"nobody", "nobody"}));
  EXPECT_TRUE(said.contains(QStringLiteral("as nobody"))) << said.toStdString();
  EXPECT_TRUE(host.page->LastRecovery().files.empty());
  EXPECT_TRUE(ListTreeOnDisk(roots).empty());

  const std::string target = folder + "/made/now";
  const auto rows = RecoverInto(host, target);
  const RecoverRunSummary& run = host.page->LastRecovery();
  ASSERT_FALSE(run.files.empty());
  for (const RecoverFileResult& r : run.files) EXPECT_TRUE(r.Succeeded()) << r.displayName << ": " << r.status;
  const std::vector<std::string> made = ListTreeOnDisk(folder);
  EXPECT_GT(made.size(), run.files.size());  // the files and the folders made for them
  for (const std::string& path : made) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 65534u) << path;
  }
}

// As root with a desktop user, the chooser's "New Folder" in the user's folder is made as the
// user, so the folder made can be chosen and the run's files are the user's.
TEST_F(ResultsPageTest, AsRootTheChoosersNewFolderIsTheDesktopUsers) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as another user needs root rights";
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick), nullptr);
  CheckEveryCategory(host);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const ScopedVariable sudo("SUDO_UID", "65534");
  const std::string users = dir_.File("users");
  ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
  ASSERT_EQ(chown(users.c_str(), 65534, 65534), 0);
  const std::string made = users + "/New Folder";
  host.page->chooseFolder = nullptr;  // the program's own chooser
  bool ran = false;
  // A folder of a second user inside the first's: two users can change its way, so no folder
  // is made there, and the box says why.
  const std::string others = users + "/others";
  ASSERT_EQ(mkdir(others.c_str(), 0755), 0);
  ASSERT_EQ(chown(others.c_str(), kUserWithoutAccount, kUserWithoutAccount), 0);
  RunInModalLoop([&](QWidget* modal) {
    auto* chooser = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(chooser, nullptr);
    auto* newFolder = chooser->findChild<QAbstractButton*>(QStringLiteral("newFolderButton"));
    ASSERT_NE(newFolder, nullptr);
    chooser->setDirectory(QString::fromStdString(others));
    QString refused;
    RunInModalLoop([&](QWidget* box) {
      refused = box->findChild<QLabel*>(QStringLiteral("message"))->text();
      EXPECT_EQ(TextsThatDoNotFit(box), "");
      QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
      EXPECT_TRUE(box->grab().save(QStringLiteral(CORV_GALLERY_DIR "/MessageBox_new_folder_refused.png")));
      box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
    }, "CMessageBox");
    newFolder->click();
    EXPECT_EQ(refused.toStdString(), TextWithLineOfItsOwn(texts_.Message("FolderOfTwoUsers"), others, {}));
    EXPECT_TRUE(ListTreeOnDisk(others).empty());
    chooser->setDirectory(QString::fromStdString(users));
    newFolder->click();
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    RunInModalLoop([&](QWidget* recover) {
      ran = true;
      auto* finish = recover->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
      EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 120000));
      finish->click();
    }, "CRecoverProcessWnd");
    QMetaObject::invokeMethod(chooser, "accept");  // its Choose button
  }, "QFileDialog");
  host.button->click();
  EXPECT_TRUE(ran);
  EXPECT_EQ(host.page->RecoverFolder(), made);
  const RecoverRunSummary& run = host.page->LastRecovery();
  ASSERT_FALSE(run.files.empty());
  for (const RecoverFileResult& r : run.files) EXPECT_TRUE(r.Succeeded()) << r.displayName << ": " << r.status;
  for (const std::string& path : ListTreeOnDisk(made)) {
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 65534u) << path;
  }
}

// A folder that takes no file once the run is under way (its category folders read-only, or
// a full file system) fails each file with the system's text, and the run goes on.
TEST_F(ResultsPageTest, FilesThatCannotBeWrittenFailOneByOneAndTheRunGoesOn) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  SourceItem* source = ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick);
  ASSERT_NE(source, nullptr);
  CheckEveryCategory(host);
  const size_t count = host.results.CheckedRecords().size();
  ASSERT_GE(count, 3u);

  const std::string folder = dir_.File(RunningAsRoot() ? "full" : "read-only categories");
  std::unique_ptr<MountedTarget> mounted;
  std::vector<std::string> categories;
  if (RunningAsRoot()) {
    mounted = std::make_unique<MountedTarget>(folder, "size=8k,nr_inodes=64,mode=0755");
    if (!mounted->mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  } else {
    // The folder passes the check before the run; the folders the files go into do not.
    for (const char* category : {"photo", "audio", "video", "document", "archive", "others"}) {
      categories.push_back(folder + "/" + category);
      ASSERT_EQ(CreateOutputFolder(categories.back()), 0);
      ASSERT_EQ(chmod(categories.back().c_str(), 0500), 0);
    }
  }
  const auto rows = RecoverInto(host, folder);
  const RecoverRunSummary& run = host.page->LastRecovery();
  EXPECT_EQ(run.files.size(), count);  // every file was tried
  EXPECT_EQ(run.processed, count);
  EXPECT_GE(run.failed, 1u);
  ASSERT_EQ(rows.size(), count);
  // The failed rows come first, in red, with the system's text.
  for (size_t i = 0; i < rows.size(); ++i) {
    const bool failedRow = i < run.failed;
    const std::vector<MarkupRun> runs = ParseMarkup(rows[i].second);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0].color == QColor(0xFF, 0, 0), failedRow) << rows[i].second.toStdString();
    EXPECT_EQ(MarkupPlainText(rows[i].second) == QStringLiteral("Success"), !failedRow);
  }
  for (const std::string& category : categories) chmod(category.c_str(), 0700);
}

// A file where a category folder goes fails the files of that kind with a reason that names the
// folder and what is in the way. A run that saved nothing leaves the checked files waiting, so
// closing the window still asks; a run that saved one does not.
TEST_F(ResultsPageTest, AFileInTheWayOfACategoryFolderIsNamedAndARunThatSavedNothingLeavesTheMarksWaiting) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick), nullptr);
  CheckEveryCategory(host);
  const size_t count = host.results.CheckedRecords().size();
  ASSERT_GE(count, 2u);
  const std::string folder = dir_.File("in the way");
  ASSERT_EQ(CreateOutputFolder(folder), 0);
  std::vector<std::string> inTheWay;
  for (const char* category : {"photo", "audio", "video", "document", "archive", "others"}) {
    inTheWay.push_back(folder + "/" + category);
    WriteFileBytes(inTheWay.back(), {'x'});
  }
  EXPECT_TRUE(host.page->HasUnrecoveredCheckedFiles());
  RecoverInto(host, folder, QStringLiteral("RecoverProcessWnd_folder_in_the_way"));
  const RecoverRunSummary& failed = host.page->LastRecovery();
  ASSERT_EQ(failed.files.size(), count);
  EXPECT_EQ(failed.failed, count);
  for (const RecoverFileResult& r : failed.files) {
    const std::string category = fs::path(r.path).parent_path().filename().string();
    EXPECT_EQ(r.status, FormatText(texts_.Message("FolderInTheWay"), {category})) << r.displayName;
    EXPECT_NE(r.status.find("\"" + category + "\""), std::string::npos);
  }
  EXPECT_TRUE(host.page->HasUnrecoveredCheckedFiles()) << "nothing was recovered";
  for (const std::string& file : inTheWay) ASSERT_EQ(unlink(file.c_str()), 0);
  RecoverInto(host, folder);
  const RecoverRunSummary& saved = host.page->LastRecovery();
  EXPECT_LT(saved.failed, saved.processed);
  EXPECT_FALSE(host.page->HasUnrecoveredCheckedFiles());
}

// ---- the search dialog and the target check

// A raw image of `count` JPEG files from Qt's encoder, each from a sector boundary and followed
// by a zero sector; zeros after them up to 64 KiB (a source needs 16 KiB to be scanned).
std::string MakeJpegRunImage(const std::string& path, int count) {
  std::vector<uint8_t> bytes;
  QImage picture(24, 16, QImage::Format_RGB32);
  for (int i = 0; i < count; ++i) {
    picture.fill(QColor::fromHsv(i * 50 % 360, 200, 220));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "JPG"));
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    bytes.resize((bytes.size() + 511) / 512 * 512 + 512, 0);
  }
  bytes.resize(std::max<size_t>(bytes.size(), 65536), 0);
  WriteFileBytes(path, bytes);
  return path;
}

TEST_F(ResultsPageTest, AListCutByTheCapOnCarvedFilesSaysSoInALineOfItsOwn) {
  const std::string image = MakeJpegRunImage(dir_.File("pictures.img"), 5);
  for (const uint32_t cap : {0u, 5u, 3u}) {
    SCOPED_TRACE(cap);
    PageHost host;
    SourceItem* source = host.sources.AddImage(image);
    source->engine = CreateEngineForImage(image, source->engineKey, kScanModeDeep);
    auto* deep = dynamic_cast<CProfessionalRecovery*>(source->engine.get());
    ASSERT_NE(deep, nullptr);
    if (cap != 0) deep->SetRecordCapOfParts(cap);
    ASSERT_EQ(source->engine->Scan(nullptr), 0);
    ASSERT_TRUE(host.page->RunSearch({source}, host.typePage->Filter()));
    QLabel* notice = host.page->CapNoticeLabel();
    ASSERT_NE(notice, nullptr);
    const bool cut = cap != 0 && cap < 5;
    EXPECT_EQ(host.results.FoundFiles().size(), cut ? cap : 5u);
    EXPECT_EQ(notice->isVisible(), cut);
    EXPECT_EQ(notice->text().toStdString(),
              cut ? FormatText(texts_.Message("CarvedFilesCapped"), {std::to_string(cap)}) : std::string());
    if (cut) {
      EXPECT_NE(notice->text().indexOf(QString::number(cap)), -1);
      EXPECT_NE(notice->text(), host.summary->text());  // its own line, not the checked summary
      QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
      EXPECT_TRUE(host.window.grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverFile_capped.png")));
    }
    // A new search's results start without it.
    host.page->Clear();
    EXPECT_FALSE(notice->isVisible());
  }
}

TEST_F(ResultsPageTest, SearchWithoutSourcesKeepsTheOldResultsAndStageTextsNameTheSource) {
  PageHost host;
  EXPECT_FALSE(host.page->RunSearch({}, host.typePage->Filter()));
  {
    CSearchProcessWnd search;
    search.CreatePopUp(&host.window, 370, 200);
    EXPECT_EQ(search.ShowPopUp(), DLG_RESULT_OK);  // closes at once
    EXPECT_FALSE(search.SearchFinished());
  }
  const LanguageTexts messages = GetLanguageSection("Messages");
  SourceItem image;
  image.imagePath = "/some/where/card.img";
  SourceItem lettered, numbered;
  lettered.record = PartitionRecord{};
  lettered.record->driveLetter = u'E';
  numbered.record = PartitionRecord{};
  numbered.record->driveLetter = 7;
  EXPECT_EQ(CSearchProcessWnd::StageText(image, messages), "Collecting files of image card.img");
  EXPECT_EQ(CSearchProcessWnd::StageText(lettered, messages), "Collecting files of partition E:");
  EXPECT_EQ(CSearchProcessWnd::StageText(numbered, messages), "Collecting files of partition 7");
}

// The folder chooser opens at the desktop user's home (never at "/" or at root's home when sudo
// started the program), later at the folder used last.
TEST_F(ResultsPageTest, TheFolderChooserStartsAtHomeThenAtTheLastFolder) {
  REQUIRE_FIXTURE("fat32.img");
  const ScopedSudoDesktopUser desktopUser;
  const std::string& home = desktopUser.home();
  PageHost host;
  ASSERT_NE(ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick), nullptr);
  CheckEveryCategory(host);
  const auto chooserStart = [&] {
    std::string start;
    RunInModalLoop([&](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(files, nullptr);
      start = files->directory().absolutePath().toStdString();
      files->reject();
    }, "QFileDialog");
    host.button->click();
    return start;
  };
  EXPECT_EQ(chooserStart(), home);
  host.page->SetRecoverFolder(dir_.path());
  EXPECT_EQ(chooserStart(), dir_.path());
  EXPECT_TRUE(host.page->LastRecovery().files.empty());
}

TEST_F(ResultsPageTest, AFolderOnAScannedSourceAsksFirstAndNoMeansNoRecovery) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  SourceItem* source = ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick);
  ASSERT_NE(source, nullptr);
  CheckEveryCategory(host);
  host.page->chooseFolder = [this] { return QString::fromStdString(dir_.path()); };
  host.page->findScannedSource = [source](const std::string&) { return source; };
  QString asked;
  RunInModalLoop([&](QWidget* modal) {
    asked = modal->findChild<QLabel*>(QStringLiteral("message"))->text();
    modal->findChild<QAbstractButton*>(QStringLiteral("cancelbtn"))->click();
  });
  host.button->click();
  EXPECT_EQ(asked.toStdString(), texts_.Message("MSG0805"));
  EXPECT_TRUE(host.page->LastRecovery().files.empty());
  EXPECT_TRUE(ListTreeOnDisk(dir_.path()).empty());
}

// A disk unplugged after its scan takes its engine with it: its files stay in the list, the
// recovery says so once and recovers the files of the sources that are still there; with none
// left it stops after saying so.
TEST_F(ResultsPageTest, FilesOfAnUnpluggedSourceStayListedAndTheRecoverySaysOnceTheyAreLeftOut) {
  REQUIRE_FIXTURE("fat32.img");
  REQUIRE_FIXTURE("ntfs.img");
  PageHost host;
  SourceItem* stays = AddScannedImage(host.sources, FixturePath("fat32.img"), kScanModeQuick);
  SourceItem* goes = AddScannedImage(host.sources, FixturePath("ntfs.img"), kScanModeQuick);
  ASSERT_TRUE(host.page->RunSearch({stays, goes}, host.typePage->Filter()));
  CheckEveryCategory(host);
  const RecordList checked = host.results.CheckedRecords();
  const uint16_t goneKey = goes->engineKey;
  const auto ofGone = static_cast<size_t>(std::count_if(
      checked.begin(), checked.end(), [&](const FoundFileRecord& r) { return r.driveLetter == goneKey; }));
  ASSERT_GT(ofGone, 0u);
  ASSERT_LT(ofGone, checked.size());
  host.sources.Remove(goes);  // what the device list does when the disk goes
  EXPECT_GE(host.results.FoundFiles().size(), checked.size());  // the list keeps them

  QString said;
  int boxes = 0;
  const auto readBox = [&](QWidget* modal) {
    ++boxes;
    said = modal->findChild<QLabel*>(QStringLiteral("message"))->text();
    modal->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
  };
  RunInModalLoop(readBox, "CMessageBox");
  const std::string target = dir_.File("out");
  ASSERT_EQ(CreateOutputFolder(target), 0);
  RecoverInto(host, target);
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(said.toStdString(),
            FormatText(texts_.Message("SourceGone"), {static_cast<unsigned>(ofGone)}));
  const RecoverRunSummary& run = host.page->LastRecovery();
  EXPECT_EQ(run.files.size(), checked.size() - ofGone);
  EXPECT_EQ(run.failed, 0u);
  EXPECT_EQ(host.results.CheckedRecords().size(), checked.size());  // still checked and listed

  // Nothing left that can be read: said once more, and no folder is asked for.
  host.sources.Remove(stays);
  bool folderAsked = false;
  host.page->chooseFolder = [&] {
    folderAsked = true;
    return QString();
  };
  RunInModalLoop(readBox, "CMessageBox");
  host.button->click();
  EXPECT_EQ(boxes, 2);
  EXPECT_FALSE(folderAsked);
}

// The program's own disk: a folder on a mounted partition is found on the source that covers
// it; a folder on a file system of no disk is on none.
TEST(RecoverTarget, AFolderIsFoundOnTheScannedDiskThatHoldsIt) {
  std::string mountPoint;
  std::vector<StorageStretch> storage;
  for (const std::string& probe : {std::string("/"), std::string("/work"), std::string("/home")}) {
    storage.clear();
    if (StorageUnderFolder(probe, &storage) && !storage.empty()) {
      mountPoint = probe;
      break;
    }
  }
  if (mountPoint.empty()) GTEST_SKIP() << "no folder here lies on a block device";
  ScopedDataHome home;
  SourceItems sources;
  sources.Refresh(SourceRefreshKind::kFullBuild);
  SourceItem* holding = nullptr;
  for (const auto& item : sources.Items()) {
    if (!item->IsImage() && StorageOverlaps(storage, StorageOfSourceItem(*item))) holding = item.get();
  }
  if (holding == nullptr) GTEST_SKIP() << "the disk of " << mountPoint << " is not in the source list";
  EXPECT_EQ(ScannedSourceHoldingFolder(mountPoint, sources), nullptr);  // not scanned yet
  ScratchDir dir;
  std::multiset<std::string> planted;
  const std::string image = MakeHostileNamesImage(dir.path(), {"one.txt"}, &planted);
  if (image.empty()) GTEST_SKIP() << "mkfs.fat missing";
  holding->engine = CreateEngineForImage(image, holding->engineKey, kScanModeQuick);
  for (const auto& item : sources.Items())
    if (item.get() != holding && !item->IsImage() && item->identity.device == holding->identity.device) {
      item->engine = CreateEngineForImage(image, item->engineKey, kScanModeQuick);
    }
  EXPECT_NE(ScannedSourceHoldingFolder(mountPoint, sources), nullptr);
  EXPECT_EQ(ScannedSourceHoldingFolder("/proc", sources), nullptr);
  EXPECT_EQ(RecoverFolderFromChoice(QStringLiteral("/media/x///")), "/media/x");
  EXPECT_EQ(RecoverFolderFromChoice(QStringLiteral("/")), "/");
}

// A folder on a mapped volume (LVM, LUKS) over a partition of a scanned disk is on that
// partition's source, counted in the disk's own 4096-byte sectors, and on no other stretch.
TEST(RecoverTarget, AFolderOnAMappedVolumeIsFoundOnTheScannedPartitionUnderIt) {
  ScratchDir dir;
  struct stat st {};
  ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
  if (major(st.st_dev) == 250 || major(st.st_dev) == 253) GTEST_SKIP() << "device number taken";
  const SysfsFixture fixture = MakeSysfsFixture(dir.File("tree"), st.st_dev);
  // The disk's node: made here, never opened.
  const std::string node = dir.File("fxa");
  if (::mknod(node.c_str(), S_IFBLK | 0600, SysfsFixture::Disk()) != 0) GTEST_SKIP() << "mknod needs root";
  const std::string folder = dir.File("recovered");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);

  SourceItems sources;
  SourceItem* item = sources.AddImage(dir.File("placeholder.img"));
  ASSERT_NE(item, nullptr);
  item->imagePath.clear();
  item->record = PartitionRecord{};
  item->diskPath = node;
  item->identity = *IdentityOfFile(node);
  const struct {
    const char* what;
    uint64_t startSector;
    uint64_t sectorCount;
    bool holds;
  } cases[] = {
      {"fxa2, under the mapped volume", 512, 1024, true},
      {"fxa1, beside it", 256, 256, false},
      {"the gap after fxa2", 1536, 512, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    item->identity.startSector = c.startSector;
    item->identity.sectorCount = c.sectorCount;
    item->engine.reset();
    EXPECT_EQ(ScannedSourceHoldingFolder(folder, sources, fixture.tables), nullptr);  // not scanned
    item->engine = std::make_unique<CRecoveryEngineStubs>();
    EXPECT_EQ(ScannedSourceHoldingFolder(folder, sources, fixture.tables), c.holds ? item : nullptr);
    EXPECT_EQ(ScannedSourceHoldingFolder(dir.File("recovered/new/deeper"), sources, fixture.tables),
              c.holds ? item : nullptr);
  }
  // A node that is not the scanned disk's any more (made anew for another disk) holds nothing.
  item->identity.startSector = 512;
  item->identity.sectorCount = 1024;
  ASSERT_NE(ScannedSourceHoldingFolder(folder, sources, fixture.tables), nullptr);
  item->identity.inode += 1;
  EXPECT_EQ(ScannedSourceHoldingFolder(folder, sources, fixture.tables), nullptr);
}

// The recover dialog's cancel question, while the worker is held at its first file: "No"
// lets the run finish; "yes" stops it after that file and closes with the cancel code.
TEST_F(ResultsPageTest, TheCancelQuestionStopsTheRecoveryOnlyOnYes) {
  REQUIRE_FIXTURE("fat32.img");
  PageHost host;
  SourceItem* source = ScanAndSearch(host, FixturePath("fat32.img"), kScanModeQuick);
  ASSERT_NE(source, nullptr);
  CheckEveryCategory(host);
  const RecordList records = host.results.CheckedRecords();
  ASSERT_GE(records.size(), 3u);
  for (const bool stop : {false, true}) {
    const std::string target = dir_.File(stop ? "stopped" : "finished");
    ASSERT_EQ(CreateOutputFolder(target), 0);
    Latch release;
    CRecoverProcessWnd recover;
    recover.SetRecords(records);
    recover.SetTargetFolder(target);
    recover.SetEngineLookup([&](uint16_t key) {
      // Held until the question has been answered.
      release.Wait();
      return host.sources.FindEngineByDriveLetter(key);
    });
    recover.CreatePopUp(&host.window, 500, 220);
    RunInModalLoop([&](QWidget* modal) {
      RunInModalLoop([&](QWidget* question) {
        question->findChild<QAbstractButton*>(QString::fromLatin1(stop ? "okbtn" : "cancelbtn"))->click();
      });
      modal->findChild<QAbstractButton*>(QStringLiteral("CancelBtn"))->click();
      // Only once the answer is in effect: released earlier, a fast worker could end the run
      // before the stop was asked of it.
      release.Open();
      // A stop that left files says so and waits too.
      auto* finish = modal->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
      EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 60000));
      finish->click();
    });
    const int code = recover.ShowPopUp();
    const RecoverRunSummary& run = recover.Summary();
    if (stop) {
      EXPECT_EQ(code, DLG_RESULT_CANCEL);
      EXPECT_TRUE(run.cancelled);
      EXPECT_LT(run.files.size(), records.size());
      EXPECT_EQ(run.files.size() + run.notRecovered, records.size());
    } else {
      EXPECT_EQ(code, DLG_RESULT_OK);
      EXPECT_FALSE(run.cancelled);
      EXPECT_EQ(run.files.size(), records.size());
    }
  }
}

// A failing disk: the line under the list says how many sectors could not be read and that
// files there may be missing, and when the disk stopped answering, that the list is partial
// (a healthy disk's page has neither line: see the tests above).
TEST_F(ResultsPageTest, UnreadableSectorsAndAVanishedDiskAreToldUnderTheList) {
  const std::string why = FaultySource::WhyUnavailable();
  if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
  const std::string image = MakeJpegRunImage(dir_.File("pictures.img"), 5);
  // Room for a sweep that the read-ahead does not finish at once.
  ASSERT_EQ(::truncate(image.c_str(), 64 << 20), 0);
  FaultySource source(image, dir_.path());
  ASSERT_TRUE(source.started()) << source.error();
  struct Case {
    const char* what;
    uint64_t badSectors;  // at the end of the image
    bool vanish;
  };
  for (const Case c : {Case{"one bad sector", 1, false}, Case{"three", 3, false},
                       Case{"the disk goes away", 0, true}}) {
    SCOPED_TRACE(c.what);
    source.Heal();
    if (c.badSectors != 0) source.FailSectors((64 << 20) / 512 - c.badSectors, c.badSectors);
    PageHost host;
    SourceItem* item = host.sources.AddImage(source.path());
    item->engine = CreateEngineForImage(source.path(), item->engineKey, kScanModeDeep);
    ASSERT_NE(item->engine, nullptr);
    struct Watch {
      FaultySource* source;
      bool vanish;
    } watch{&source, c.vanish};
    item->engine->SetProgressCallback(
        [](void* context, int32_t, int32_t scale, int32_t, uint64_t done, uint64_t total, uint64_t,
           uint32_t) -> int32_t {
          auto* w = static_cast<Watch*>(context);
          if (w->vanish && scale == DEEP_SCAN_SWEEP_SCALE && total != 0 && done * 2 >= total) {
            w->vanish = false;
            w->source->VanishNow();
          }
          return 0;
        },
        nullptr, &watch, 100);
    EXPECT_EQ(item->engine->Scan(nullptr), c.vanish ? kSourceStoppedAnswering : 0);
    ASSERT_TRUE(host.page->RunSearch({item}, host.typePage->Filter()));
    EXPECT_EQ(host.results.FoundFiles().size(), 5u) << "the files found before are listed";
    const std::string notes = host.page->NotesLabel()->text().toStdString();
    const uint64_t unreadable = item->engine->UnreadableSectors();
    EXPECT_EQ(unreadable, c.badSectors);
    const std::string counted = FormatText(
        texts_.Message(unreadable == 1 ? "UnreadableSectorsNoteOne" : "UnreadableSectorsNote"), {unreadable});
    EXPECT_EQ(notes.find(counted) != std::string::npos, unreadable != 0) << notes;
    EXPECT_EQ(notes.find(texts_.Message("DiskStoppedAnswering")) != std::string::npos, c.vanish) << notes;
    if (c.vanish) {
      QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
      EXPECT_TRUE(QTest::qWaitFor(
          [&] { return host.page->NotesLabel()->height() >= host.page->NotesLabel()->heightForWidth(host.page->NotesLabel()->width()); },
          30000));
      EXPECT_TRUE(host.window.grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverFile_disk_stopped.png")));
    }
    source.Heal();
  }
}
