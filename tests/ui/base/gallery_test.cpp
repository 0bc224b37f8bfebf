#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPixmap>
#include <QPushButton>
#include <QScrollBar>
#include <QHeaderView>
#include <QFile>
#include <QMenu>
#include <QTest>
#include <QTemporaryDir>
#include <functional>
#include <map>
#include <vector>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextDocument>
#include <QTest>
#include <QVBoxLayout>

#include "services/language_manager.h"
#include "ui/base/message_box.h"
#include "ui/base/skin_loader.h"
#include "ui/results_page/file_type_page.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/results_page/results_page.h"
#include "ui/results/file_list_rows.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/list_control.h"
#include "ui/controls/tree_list.h"
#include "ui/base/pop_up_wnd.h"
#include "engine/core/recovery_engine_stubs.h"
#include "ui/preview/preview_process_wnd.h"
#include "ui/preview/preview_wnd.h"
#include <QLinearGradient>
#include <QPainter>
#include <QThread>
#include "ui/main/assist_menu.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"
#include "services/language_manager.h"
#include "ui/scan/create_image_process_wnd.h"
#include "ui/scan/scan_process_wnd.h"
#include "services/text_format.h"
#include <chrono>
#include <thread>
#include "fixture_images.h"
#include "test_support.h"
#include "ui_test_support.h"

// Renders every window built so far into <build>/gallery/<name>.png for a reviewer to look
// at. A window adds a row to Windows() below: a name and a function that shows it modally
// (as its creator would) with believable contents; the gallery grabs it in its modal run.
namespace {

// build/gallery, or build/gallery/2x when the run is at twice the scale (QT_SCALE_FACTOR=2).
QDir GalleryFolder() {
  QString path = QStringLiteral(CORV_GALLERY_DIR);
  if (qApp->devicePixelRatio() > 1.0) path += QStringLiteral("/2x");
  return QDir(path);
}

struct GalleryWindow {
  QString name;
  std::function<void()> show;
};

// The shipped English texts of the windows shown here.
ScopedLanguageTable::Table GalleryTexts() {
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  ScopedLanguageTable::Table table;
  for (const char* section : {"Messages", "MessageBox", "ScanWnd", "CreateImageWnd", "PreviewProcessWnd",
                              "SearchProcessWnd", "RecoverProcessWnd", "MainWnd", "MenuWnd"})
    table[section] = shipped.GetSection(section).GetEntries();
  return table;
}

std::function<void()> MessageBoxShown(MessageBoxKind kind, const char* text, int w, int h) {
  return [=] {
    CMessageBox box;
    box.ShowMessage(kind, nullptr, QString::fromUtf8(text), w, h);
  };
}

// An extraction that stands at 40% until the dialog goes.
class HalfwayPreviewEngine : public CRecoveryEngineStubs {
 public:
  int32_t Preview(const FoundFileRecord*, std::string*, uint8_t*, uint32_t*,
                  PreviewProgressCallback callback, void* context) override {
    while (callback(context, 40, 0) == 0) QThread::msleep(2);
    return CancelCode;
  }
};

FoundFileRecord GalleryRecord(const char* name) {
  FoundFileRecord record{};
  SetRecordName(&record, name);
  return record;
}

void ShowPreviewProcess() {
  HalfwayPreviewEngine engine;
  PreviewData data;
  PreviewEnvironment environment;
  environment.findEngine = [&engine](uint16_t) { return &engine; };
  CPreviewProcessWnd::Run(nullptr, GalleryRecord("IMG_2041.jpg"), &data, environment);
}

// A holiday picture of a kind: a sky, a sea and a sun.
QString GalleryPicture(const QTemporaryDir& dir) {
  QImage picture(640, 420, QImage::Format_RGB32);
  QPainter painter(&picture);
  QLinearGradient sky(0, 0, 0, 260);
  sky.setColorAt(0, QColor("#2F6FD6"));
  sky.setColorAt(1, QColor("#BFD7F5"));
  painter.fillRect(0, 0, 640, 260, sky);
  painter.fillRect(0, 260, 640, 160, QColor("#23416B"));
  painter.setBrush(QColor("#E0A526"));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(QPointF(470, 150), 55, 55);
  painter.end();
  const QString path = dir.filePath(QStringLiteral("IMG_2041.png"));
  picture.save(path);
  return path;
}

void ShowPreviewWindow(bool picture) {
  QTemporaryDir dir;
  auto data = std::make_unique<PreviewData>();
  data->currentRecord = GalleryRecord(picture ? "IMG_2041.jpg" : "stream.dat");
  if (picture) {
    data->tempPath = GalleryPicture(dir).toStdString();
  } else {
    const char text[] = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
    std::copy(text, text + sizeof text - 1, data->rawBuffer.get());
    data->rawLength = sizeof text - 1;
  }
  CPreviewWnd window(PreviewHost{}, std::move(data));
  window.CreatePopUp(nullptr, 600, 500);
  window.ShowPopUp();
}
// The progress dialogs as they look in the middle of their work: the worker reports believable
// figures and then waits until the gallery closes the dialog.
class CGalleryScanWnd : public CScanProcessWnd {
 protected:
  int Work() override {
    ReportStage(FormatText(MessageText("MSG0702"), {2}));
    OnScanProgress(this, 52, 90, 35940, 1797233417, 3907029168, 128406, 0);  // a 2 TB disk: long figures
    while (CheckCancel() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DLG_RESULT_OK;
  }
};

class CGalleryImageWnd : public CCreateImageProcessWnd {
 protected:
  int Work() override {
    ReportStage(FormatText("%s %s", {MessageText("MSG0302"), GetImagePath()}));
    OnImageProgress(this, 37, 1445600792, 3907029168, 35940);
    while (CheckCancel() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DLG_RESULT_OK;
  }
};

// The scan dialog before its worker's first report: values or nothing, never the layout's names.
class CGalleryScanStartWnd : public CScanProcessWnd {
 protected:
  int Work() override {
    ReportStage(FormatText(MessageText("MSG0702"), {2}));
    while (CheckCancel() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DLG_RESULT_OK;
  }
};

// The image dialog at the end of its copy: no time left to estimate.
class CGalleryImageEndWnd : public CCreateImageProcessWnd {
 protected:
  int Work() override {
    ReportStage(FormatText("%s %s", {MessageText("MSG0302"), GetImagePath()}));
    OnImageProgress(this, 100, 3907029168, 3907029168, -1);
    while (CheckCancel() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return DLG_RESULT_OK;
  }
};

// The section of the language file whose keys name a layout's controls.
std::string LanguageSectionOfLayout(const QString& file) {
  static const std::map<QString, std::string> sections = {
      {"ScanProcessWnd.ui", "ScanWnd"},        {"CreateImageProcessWnd.ui", "CreateImageWnd"},
      {"SearchProcessWnd.ui", "SearchProcessWnd"}, {"RecoverProcessWnd.ui", "RecoverProcessWnd"},
      {"PreviewProcessWnd.ui", "PreviewProcessWnd"}};
  if (file.startsWith(QLatin1String("MessageBox_"))) return "MessageBox";
  const auto found = sections.find(file);
  return found != sections.end() ? found->second : std::string();  // the main window's: its own test
}

std::vector<GalleryWindow> Windows() {
  std::vector<GalleryWindow> windows = {
      {"MessageBox_Error", MessageBoxShown(MESSAGE_BOX_ERROR, "The image file could not be created.", 300, 130)},
      {"MessageBox_Confirm", MessageBoxShown(MESSAGE_BOX_CONFIRM,
           "The recovery folder lies on a drive that is being scanned. Recovered files may "
           "overwrite the files you want back. Recover there anyway?", 450, 150)},
      {"MessageBox_Information", MessageBoxShown(MESSAGE_BOX_INFORMATION,
           "Please select disk media for next step!", 300, 130)},
      {"MessageBox_Warning", MessageBoxShown(MESSAGE_BOX_WARNING,
           "The scan ended with an error.", 300, 130)},
      {"MessageBox_Question", MessageBoxShown(MESSAGE_BOX_QUESTION,
           "Do you want to stop the scan?", 350, 130)},
      {"MessageBox_WebPage", [] {
         CMessageBox box;
         box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr,
                         WebPageNotice("https://help.example/guide?page=about"), 420, 140);
       }},
      {"MessageBox_NoBrowser", [] {
         CMessageBox box;
         box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr,
                         WebPageNotice("https://help.example/guide?page=about", PageNotice::kNoBrowser), 420, 140);
       }},
      // Open Folder as root with no desktop user: the recover dialog's box with the folder.
      {"MessageBox_FolderAsRoot", [] {
         CMessageBox box;
         box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr,
                         QStringLiteral("Open this folder in your file manager:\n/home/ann/Recovered files/2026-12-19"),
                         450, 150);
       }},
      {"PreviewProcessWnd", ShowPreviewProcess},
      {"PreviewWnd", [] { ShowPreviewWindow(true); }},
      {"PreviewWnd_dump", [] { ShowPreviewWindow(false); }},
  };
  windows.push_back({"ScanProcessWnd", [] {
                       CGalleryScanWnd dialog;
                       dialog.CreatePopUp(nullptr, 350, 250);
                       dialog.ShowPopUp();
                     }});
  windows.push_back({"ScanProcessWnd_start", [] {
                       CGalleryScanStartWnd dialog;
                       dialog.CreatePopUp(nullptr, 350, 250);
                       dialog.ShowPopUp();
                     }});
  // The stop question with the figures of the scan dialog above, grouped.
  windows.push_back({"MessageBox_scan_stop", [] {
                       const LanguageTexts messages = GetLanguageSection("Messages");
                       const auto stop = messages.find("MSG0709");
                       CMessageBox box;
                       box.ShowMessage(MESSAGE_BOX_QUESTION, nullptr,
                                       QString::fromStdString((stop != messages.end() ? stop->second : "") + "\n\n" +
                                                              CScanProcessWnd::ProgressLine(messages, 46, 1797233417,
                                                                                            3907029168)),
                                       350, 130);
                     }});
  windows.push_back({"CreateImageProcessWnd_end", [] {
                       CGalleryImageEndWnd dialog;
                       dialog.SetImagePath("/home/ann/Physical Disk 2.img");
                       dialog.CreatePopUp(nullptr, 450, 250);
                       dialog.ShowPopUp();
                     }});
  windows.push_back({"CreateImageProcessWnd", [] {
                       CGalleryImageWnd dialog;
                       dialog.SetImagePath("/media/backup/Physical Disk 2.img");
                       dialog.CreatePopUp(nullptr, 450, 250);
                       dialog.ShowPopUp();
                     }});
  // Every layout of the bundle in a plain window, as its skin draws it, with the texts of its
  // section of the language file.
  for (const QString& layout : AllSkinLayouts()) {
    const QString file = QFileInfo(layout).fileName();
    windows.push_back({QStringLiteral("layout_") + QFileInfo(layout).baseName(), [file] {
                         CPopUpWnd window;
                         window.SetSkinFile(file);
                         window.CreatePopUp(nullptr, 0, 0);  // the skin's own minimum
                         if (const std::string section = LanguageSectionOfLayout(file); !section.empty())
                           window.ApplyLanguage(section);
                         window.ShowPopUp();
                       }});
  }
  return windows;
}

}  // namespace

TEST(Gallery, EveryWindowIsRenderedToAPicture) {
  ScopedLanguageTable texts(GalleryTexts());
  const QDir folder = GalleryFolder();
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  for (const GalleryWindow& window : Windows()) {
    QPixmap picture;
    RunInModalLoop([&](QWidget* shown) {
      // A progress dialog shows its worker's first report once the queued refresh has run.
      if (qobject_cast<CProgressDialog*>(shown) != nullptr) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      }
      picture = shown->grab();
      EXPECT_EQ(TextsThatDoNotFit(shown), "") << window.name.toStdString();
      static_cast<QDialog*>(shown)->done(DLG_RESULT_CANCEL);
    });
    window.show();
    ASSERT_FALSE(picture.isNull()) << window.name.toStdString();
    const QString path = folder.filePath(window.name + QStringLiteral(".png"));
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
  }
}

// The main window on each of its steps, with the program's English texts, the machine's disks
// and an image file (a FAT32 test image when the fixtures are there, whose deep scan fills the
// result page); and its menu.
TEST(Gallery, TheMainWindowOnEveryStepAndItsMenu) {
  CLanguageManager english(CORV_PROGRAM_DIR);
  SetLanguageLookup([&](std::string_view section) { return english.GetSection(section).GetEntries(); });
  const QDir folder = GalleryFolder();
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  QTemporaryDir scratch;
  ScopedDataHome home;
  std::string why;
  const bool fixture = FixtureAvailable("fat32.img", &why);
  QString imagePath = scratch.filePath(QStringLiteral("camera-card.img"));
  if (fixture) {
    imagePath = QString::fromStdString(CopyFixtureToTemp("fat32.img", scratch.path().toStdString()));
  } else {
    QFile image(imagePath);
    ASSERT_TRUE(image.open(QIODevice::WriteOnly));
    ASSERT_TRUE(image.resize(8 << 20));
  }
  {
    CMainWnd window;
    window.Create();
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.IsInitialised(); }, 5000));
    window.AssistMenu()->languageManager = &english;
    const auto save = [&](const char* name, QWidget* shown) {
      QCoreApplication::sendPostedEvents();  // the bars lay out their buttons of the new step
      const QString path = folder.filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
      EXPECT_TRUE(shown->grab().save(path)) << path.toStdString();
      EXPECT_EQ(TextsThatDoNotFit(shown), "") << name;
    };
    save("main_start", &window);
    window.FindControl<QAbstractButton>(QStringLiteral("BtnDeepRecovery"))->click();
    const int imageRow = window.SourcePage()->AddImageFileRow(imagePath.toStdString());
    window.SourcePage()->List()->SelectSingleItem(imageRow);
    save("main_source", &window);
    // A wider window (maximized on a large screen): the columns take its room.
    const QSize skinSize = window.size();
    window.resize(1600, 900);
    save("main_source_wide", &window);
    window.resize(skinSize);
    window.FindControl<QAbstractButton>(QStringLiteral("BtnAdvanceScan"))->click();
    save("main_file_type", &window);
    if (fixture) {
      // The scan and search dialogs run to their ends; a category checked, as a user would.
      window.FindControl<QAbstractButton>(QStringLiteral("BtnScan"))->click();
      EXPECT_EQ(window.CurrentPage(), kRecoverPage);
      if (CTreeNodeUI* photos = window.ResultsPage()->CategoryNode(FileTypeCategory::kPhoto); photos->IsVisible())
        window.ResultsPage()->TypeTree()->SetChecked(photos, true);
    } else {
      window.OnSearchFinished();
    }
    save("main_recover", &window);
    const int treeWidth = window.ResultsPage()->TypeTree()->width();
    window.resize(1280, 720);  // a common laptop screen
    save("main_recover_1280", &window);
    {
      // There the list shows every column: the path column (the same "----" on every row)
      // no wider than its texts, the names taking the room that is left.
      CListUI* list = window.ResultsPage()->FileList();
      QHeaderView* header = list->horizontalHeader();
      const int name = header->sectionSize(static_cast<int>(FileListColumn::kName));
      const int path = header->sectionSize(static_cast<int>(FileListColumn::kPath));
      EXPECT_EQ(header->length(), list->viewport()->width());
      EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0);
      EXPECT_LE(path, list->fontMetrics().horizontalAdvance(QString::fromLatin1(kNoTimeText)) + 16);
      EXPECT_GT(name, 180) << "the name column grows beyond its width at the layout's size";
    }
    window.resize(1600, 900);
    save("main_recover_wide", &window);
    EXPECT_GT(window.ResultsPage()->TypeTree()->width(), treeWidth + 100) << "the type tree takes a share";
    window.resize(skinSize);
    (void)QTest::qWaitFor([&] { return window.ResultsPage()->TypeTree()->width() == treeWidth; }, 30000);
    EXPECT_EQ(window.ResultsPage()->TypeTree()->width(), treeWidth) << "and gives it back";
    window.GoBack();
    window.GoBack();
    window.FindControl<QAbstractButton>(QStringLiteral("BtnCreateImageMode"))->click();
    save("main_create_image", &window);
    std::unique_ptr<QMenu> menu = window.AssistMenu()->Build();
    menu->popup(window.mapToGlobal(QPoint(700, 40)));
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu.get(), 30000));
    save("main_menu", menu.get());
    menu->close();
  }
  SetLanguageLookup({});
}

namespace {

// Found files of a believable scan: a few kinds, names and times.
RecordList GalleryRecords() {
  const char* names[] = {"IMG_0412.JPG", "IMG_0413.jpg", "holiday.jpeg", "scan_0001.png", "logo.png",
                         "budget 2014.xlsx", "letter.docx", "notes.txt", "report.pdf", "song.mp3",
                         "clip.mp4", "backup.zip", "README", "setup.dat"};
  RecordList records;
  uint32_t index = 0;
  for (const char* name : names) {
    FoundFileRecord r{};
    r.driveLetter = 1001;
    r.engineKind = 1;
    r.recordIndex = index;
    r.size = 1024ull * (37 + 311 * index);
    r.lastWrite = 130630000000000000ull + 86400ull * 10000000ull * index * 7;
    r.created = index % 3 == 0 ? 0 : r.lastWrite - 3600ull * 10000000ull;
    r.isDeleted = 1;
    SetRecordName(&r, name);
    records.push_back(r);
    ++index;
  }
  return records;
}

ScopedLanguageTable::Table PageTexts() {
  ScopedLanguageTable::Table table = GalleryTexts();
  CLanguageManager shipped(CORV_PROGRAM_DIR);
  for (const char* section : {"Messages", "MainWnd", "RecoverProcessWnd", "SearchProcessWnd", "MessageBox"})
    for (const auto& [key, text] : shipped.GetSection(section).GetEntries()) table[section][key] = text;
  return table;
}

void SavePicture(const QWidget* shown, const QPixmap& picture, const QString& name) {
  EXPECT_EQ(TextsThatDoNotFit(shown), "") << name.toStdString();
  const QDir folder = GalleryFolder();
  ASSERT_TRUE(folder.mkpath(QStringLiteral(".")));
  EXPECT_TRUE(picture.save(folder.filePath(name + QStringLiteral(".png"))));
}

}  // namespace

// A search that found nothing: the results step says so, with no count and no word of checking.
TEST(Gallery, TheRecoverStepOfASearchThatFoundNothingSaysSo) {
  CLanguageManager english(CORV_PROGRAM_DIR);
  SetLanguageLookup([&](std::string_view section) { return english.GetSection(section).GetEntries(); });
  ScopedDataHome home;
  {
    CMainWnd window;
    window.Create();
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.IsInitialised(); }, 5000));
    window.FindControl<QAbstractButton>(QStringLiteral("BtnDeepRecovery"))->click();
    window.OnSearchFinished();
    ASSERT_EQ(window.CurrentPage(), kRecoverPage);
    QCoreApplication::sendPostedEvents();
    auto* txt2 = window.FindControl<QLabel>(QStringLiteral("Txt2"));
    ASSERT_NE(txt2, nullptr);
    QTextDocument shown;
    shown.setHtml(txt2->text());
    EXPECT_EQ(shown.toPlainText().toStdString(), english.GetMessageText("NothingFound"));
    EXPECT_EQ(TextsThatDoNotFit(&window), "");
    EXPECT_TRUE(window.grab().save(GalleryFolder().filePath(QStringLiteral("main_recover_nothing_found.png"))));
  }
  SetLanguageLookup({});
}

TEST(Gallery, TheFileTypeAndResultPagesAndTheRecoverDialogAreRendered) {
  ScopedLanguageTable texts(PageTexts());
  {
    QWidget window;
    window.setStyleSheet(SkinStyleSheet());  // as the main window carries it
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* page = LoadSkinLayout(QStringLiteral("xml/FileType.ui"), &window);
    layout->addWidget(page);
    CFileTypePage typePage(page);
    typePage.CategoryButton(FileTypeCategory::kVideo)->click();  // one category switched off
    window.resize(1000, 560);
    window.show();
    QCoreApplication::sendPostedEvents();  // the layouts settle
    SavePicture(&window, window.grab(), QStringLiteral("page_FileType"));
  }
  QWidget window;
  window.setStyleSheet(SkinStyleSheet());
  auto* layout = new QVBoxLayout(&window);
  layout->setContentsMargins(0, 0, 0, 0);
  QWidget* page = LoadSkinLayout(QStringLiteral("xml/RecoverFile.ui"), &window);
  auto* bar = new QHBoxLayout;
  auto* summary = new QLabel(&window);
  summary->setObjectName(QStringLiteral("SelectedFileInfo"));
  auto* button = new QPushButton(QStringLiteral("Recover"), &window);
  button->setObjectName(QStringLiteral("BtnRecover"));
  button->setProperty("role", QStringLiteral("primary"));
  bar->setContentsMargins(12, 6, 12, 6);
  bar->addWidget(summary);
  bar->addStretch();
  bar->addWidget(button);
  layout->addWidget(page);
  layout->addLayout(bar);
  CFoundFileResults results;
  CResultsPage resultsPage(page, &window, &results, nullptr);
  FileTypeFilter filter;
  filter.SelectAll();
  resultsPage.OnSearchFinished(GalleryRecords(), filter);
  resultsPage.FileList()->SetColumnChecked(1, 0, true);
  results.SetRowChecked(1, true);
  resultsPage.TypeTree()->SetChecked(resultsPage.CategoryNode(FileTypeCategory::kOffice), true);
  window.resize(1000, 600);
  window.show();
  QCoreApplication::sendPostedEvents();  // the layouts settle
  SavePicture(&window, window.grab(), QStringLiteral("page_RecoverFile"));

  // The checked files' sources are gone (no source list here): the page says so once and
  // recovers nothing.
  resultsPage.chooseFolder = [] { return QDir::tempPath(); };
  resultsPage.findScannedSource = [](const std::string&) { return nullptr; };
  QPixmap said;
  std::string saidNotFitting;
  RunInModalLoop([&](QWidget* modal) {
    said = modal->grab();
    saidNotFitting = TextsThatDoNotFit(modal);
    modal->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
  }, "CMessageBox");
  button->click();
  ASSERT_FALSE(said.isNull());
  EXPECT_EQ(saidNotFitting, "");
  ASSERT_TRUE(GalleryFolder().mkpath(QStringLiteral(".")));
  EXPECT_TRUE(said.save(GalleryFolder().filePath(QStringLiteral("MessageBox_source_gone.png"))));

  // The recover dialog after a run whose sources went while it ran: every row failed, details
  // shown.
  auto* recover = new CRecoverProcessWnd;
  recover->SetRecords(results.CheckedRecords());
  recover->SetTargetFolder(QDir::tempPath().toStdString());
  recover->SetEngineLookup([](uint16_t) -> IFileRecoveryParse* { return nullptr; });
  QPixmap picture;
  RunInModalLoop([&](QWidget* modal) {
    auto* finish = modal->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
    modal->findChild<QAbstractButton*>(QStringLiteral("DetailBtn"))->click();
    QCoreApplication::sendPostedEvents();  // the layouts of the grown window
    picture = modal->grab();
    EXPECT_EQ(TextsThatDoNotFit(modal), "") << "RecoverProcessWnd_failed";
    finish->click();
  });
  recover->CreatePopUp(&window, 500, 220);
  recover->ShowPopUp();
  recover->DeleteSelf();
  ASSERT_FALSE(picture.isNull());
  const QDir folder = GalleryFolder();
  EXPECT_TRUE(picture.save(folder.filePath(QStringLiteral("RecoverProcessWnd_failed.png"))));
}
