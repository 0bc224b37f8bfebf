/*
 * Drives a real main window, with disk image files registered in place of hardware, and checks its
 * pages, labels, source list and menu. A fixture test starts with a program folder of its own and
 * disk 0 plugged in. It calls Open(), which builds the window and sets its source refresher to
 * short times, and then clicks controls by name. Further disks are registered or taken out while
 * the window runs, so a test waits for the list to follow. Dialogs block the click that opens
 * them, so what is to happen inside one is set up before that click. The last test needs no window
 * here: it starts a separate program twice and reads what the two print.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/disk_registry.h"
#include "services/language_manager.h"
#include "test_account.h"
#include "test_support.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/controls/elided_text.h"
#include "ui/controls/tree_list.h"
#include "ui/main/assist_menu.h"
#include "ui/main/main_wnd.h"
#include "ui/main/source_page.h"
#include "main_window_clicks.h"
#include "ui_test_support.h"

namespace {

namespace fs = std::filesystem;

// 64 MiB disks with two partitions (and the gaps the device list shows around them).
constexpr uint64_t kDiskBytes = 131072ull * 512;
// The doubled backslashes leave \n in the string for the shell's printf to turn into line ends. In
// sectors of 512 bytes the first partition starts at 1 MiB and is 10 MiB long, ending at sector
// 22528. The second starts at 40960, which leaves a gap of 9 MiB between them, and ends at 61440,
// which leaves 34 MiB at the end of the disk.
constexpr char kTwoPartitions[] =
    "label: dos\\nstart=2048, size=20480, type=83\\nstart=40960, size=20480, type=83\\n";
// Used both as the poll interval of the device watcher and as the delay of the refresher, so a
// disk change reaches the list well within the 5 seconds the tests wait for it.
constexpr int kFastMs = 50;

class MainWindowTest : public ::testing::Test {
 protected:
  // Runs before the window exists. Disk 0 has to be registered here because the tests count on a
  // first disk whose first partition is chosen as soon as the source page opens.
  void SetUp() override {
    // A program folder of the test's own: English and the small second language.
    program_ = dir_.File("program/");
    fs::create_directories(program_ + "Languages");
    fs::copy_file(CORV_ENGLISH_TEXTS, program_ + "Languages/English.ini");
    fs::copy_file(std::string(CORV_LANGUAGE_FIXTURES) + "/Languages/Deutsch.ini",
                  program_ + "Languages/Deutsch.ini");
    fs::copy_file(std::string(CORV_LANGUAGE_FIXTURES) + "/config.ini", program_ + "config.ini");
    languages_ = std::make_unique<CLanguageManager>(program_);
    // The lookup holds `this` and reads languages_ at each call, so a language switched in the
    // manager shows in the next text asked for. It also means that the lookup must be taken back
    // before the fixture goes, which TearDown() does.
    SetLanguageLookup([this](std::string_view section) { return languages_->GetSection(section).GetEntries(); });
    Plug(0, MakeDisk("d0.img"));
  }
  // The window goes first: its menu holds a plain pointer to the language manager, and its texts
  // come through the lookup. Clearing the lookup before the window would leave a living window
  // without its texts.
  void TearDown() override {
    window_.reset();
    SetLanguageLookup({});
  }

  // Makes a file of 64 MiB with truncate, which writes no data, and lets sfdisk put the partition
  // table into it. A folder in `name` has to exist already. The check is an EXPECT because a gtest
  // ASSERT can't be used in a function that returns a value.
  std::string MakeDisk(const std::string& name) {
    const std::string path = dir_.File(name);
    std::string out;
    EXPECT_EQ(RunCommand("truncate -s " + std::to_string(kDiskBytes) + " " + path + " && printf '" +
                             kTwoPartitions + "' | sfdisk -q " + path + " 2>&1", &out), 0) << out;
    return path;
  }
  // `index` becomes the disk number under which the window lists the disk: the stick plugged in as
  // 3 is found again by diskNumber 3. The ASSERT leaves only this function, so a test goes on
  // after a failed registration, with the failure noted.
  static void Plug(int32_t index, const std::string& path) {
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(index, path, 512), 0);
  }

  // The reference returned is to the window held in window_, so it is good until TearDown() or
  // another Open(). The refresher is set only once the window says it is initialised. It polls
  // instead of waiting for system events, as registering an image file plugs in no real device.
  CMainWnd& Open() {
    window_ = std::make_unique<CMainWnd>();
    window_->Create();
    window_->show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window_->IsInitialised(); }, 5000));
    window_->AssistMenu()->languageManager = languages_.get();
    CSourceRefresher& refresher = window_->SourcePage()->Refresher();
    refresher.Watch(CDeviceWatcher::Mode::kPoll, kFastMs);
    refresher.SetDelay(kFastMs);
    return *window_;
  }

  // Needs Open() first, as it looks in window_. Without a type it gives a button, which suits the
  // tabs and the Btn controls; labels and plain widgets need their type named.
  template <class T = QAbstractButton>
  T* Control(const char* name) const {
    return ControlOf<T>(*window_, name);
  }
  void Click(const char* name) { ClickOn(*window_, name); }
  // A long path is shortened in its label: the whole text is what the label stands for.
  QString Text(const char* name) const { return ElidedLabelFullText(Control<QLabel>(name)); }

  // The rows of the source list by kind.
  int RowsOf(SourceRowKind kind) const {
    int count = 0;
    CDiskListUI* list = window_->SourcePage()->List();
    for (int i = 0; i < list->GetChildCount(); ++i) {
      const SourceRow* row = window_->SourcePage()->RowAt(i);
      // Rows that are there but hidden don't count, so a result of 0 says that the user sees none
      // of this kind, whether the rows were removed or merely hidden.
      if (row != nullptr && row->kind == kind && list->IsRowVisible(i)) ++count;
    }
    return count;
  }
  // Adds both kinds, so the tests that plug and unplug disks don't depend on which of the two a
  // registered image file is listed as.
  int DiskRows() const { return RowsOf(SourceRowKind::kFixedDisk) + RowsOf(SourceRowKind::kRemovableDisk); }

  // Members are destroyed from the last to the first, so the order here matters: the window goes
  // before the languages it uses, the scratch folder with the disk files after both, and the disk
  // registration last.
  OnlyRegisteredDisks registry_;
  ScopedDataHome dataHome_;
  ScratchDir dir_;
  // Ends with a slash, so file names are appended to it directly.
  std::string program_;
  std::unique_ptr<CLanguageManager> languages_;
  std::unique_ptr<CMainWnd> window_;
};

TEST_F(MainWindowTest, ClicksReachEveryStepAndBackWhetherOrNotItsOptionWasSelected) {
  CMainWnd& w = Open();
  EXPECT_EQ(w.CurrentPage(), kStartPage);
  EXPECT_FALSE(Control<QWidget>("ToolBar2")->isVisible());
  // The pointer on a mode button tells what the mode does; the text stays when it leaves.
  for (const char* mode : {"BtnCreateImageMode", "BtnDeepRecovery"}) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(Control(mode), &enter);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(Control(mode), &leave);
  }
  // The loop ended on BtnDeepRecovery, so its text must have replaced that of the first button and
  // outlived the leave event.
  EXPECT_EQ(Text("TxtMainInfo").toStdString(), languages_->GetSection("Messages").Get("MSG0103"));

  Click("BtnDeepRecovery");
  EXPECT_EQ(w.CurrentPage(), kSourcePage);
  EXPECT_EQ(w.ScanMode(), 1u);
  EXPECT_EQ(w.ImageMode(), 0u);
  EXPECT_TRUE(Control("TabScan")->isChecked());
  EXPECT_TRUE(Control("BtnScan")->isVisible());
  EXPECT_FALSE(Control("BtnCreateImage")->isVisible());
  EXPECT_EQ(Text("Txt1"), QStringLiteral("Select the location to scan"));
  // The first partition of the first disk is chosen, and with it the file-type step.
  ASSERT_NE(w.Sources().Selected(), nullptr);
  EXPECT_TRUE(Control("TabFileType")->isEnabled());
  EXPECT_TRUE(Text("Label1").startsWith(QStringLiteral("Partition:"))) << Text("Label1").toStdString();

  Click("BtnAdvanceScan");
  EXPECT_EQ(w.CurrentPage(), kFileTypePage);
  EXPECT_TRUE(Control("TabFileType")->isChecked());
  Click("BtnPrev");
  EXPECT_EQ(w.CurrentPage(), kSourcePage);
  EXPECT_TRUE(Control("TabScan")->isChecked());
  Click("TabFileType");
  EXPECT_EQ(w.CurrentPage(), kFileTypePage);
  Click("TabScan");
  EXPECT_EQ(w.CurrentPage(), kSourcePage);

  // The results step opens once results exist; back goes where the scan was started.
  EXPECT_FALSE(Control("TabRecover")->isEnabled());
  // Called directly, with no scan behind it, as only the steps are tested. Nothing has set the
  // flag for a scan from the file-type page, so Back leads to the source page; after
  // SetScanFromFileTypePage(true) the same button leads to the file-type page.
  w.OnSearchFinished();
  EXPECT_EQ(w.CurrentPage(), kRecoverPage);
  EXPECT_TRUE(Control("TabRecover")->isChecked());
  EXPECT_TRUE(Control("BtnRecover")->isVisible());
  EXPECT_FALSE(Control("BtnScan")->isVisible());
  Click("BtnPrev");
  EXPECT_EQ(w.CurrentPage(), kSourcePage);
  w.SetScanFromFileTypePage(true);
  Click("TabRecover");
  Click("BtnPrev");
  EXPECT_EQ(w.CurrentPage(), kFileTypePage);

  // Back to the start, then the other mode: the page opens with its option marked again.
  Click("BtnPrev");
  Click("BtnPrev");
  EXPECT_EQ(w.CurrentPage(), kStartPage);
  Click("BtnCreateImageMode");
  EXPECT_EQ(w.CurrentPage(), kSourcePage);
  EXPECT_EQ(w.ImageMode(), 1u);
  EXPECT_TRUE(Control("TabScan")->isChecked());
  EXPECT_TRUE(Control("BtnCreateImage")->isVisible());
  EXPECT_FALSE(Control("BtnScan")->isVisible());
  EXPECT_FALSE(Control("TabFileType")->isVisible());
  EXPECT_EQ(Text("Txt1"), QStringLiteral("Select the disk or partition to copy into an image file"));

  // Esc and Enter do nothing to the main window.
  QTest::keyClick(&w, Qt::Key_Escape);
  QTest::keyClick(&w, Qt::Key_Return);
  EXPECT_TRUE(w.isVisible());
  EXPECT_EQ(w.CurrentPage(), kSourcePage);
}

// "Load Image" opens the desktop's open dialog at the desktop user's home (never at the
// working folder, which is "/" when started from the menu, nor at root's home under sudo),
// then at the folder of the image chosen last.
TEST_F(MainWindowTest, TheImageDialogOpensAtHomeThenWhereTheLastImageWas) {
  const ScopedSudoDesktopUser desktopUser;
  const std::string& home = desktopUser.home();
  fs::create_directories(dir_.File("images"));
  const std::string image = MakeDisk("images/card.img");
  Open();
  Click("BtnDeepRecovery");
  // Opens the dialog by a click and returns the folder it started in. An empty `choose` cancels
  // it; otherwise that path is entered. The callback is handed over first because Click() returns
  // only when the dialog has closed, and by then `start` is filled.
  const auto openDialog = [&](const std::string& choose) {
    std::string start;
    RunInModalLoop([&](QWidget* modal) {
      auto* files = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(files, nullptr);
      // Read before anything is typed, so it is the folder the window chose and not one the entry
      // led to.
      start = files->directory().absolutePath().toStdString();
      if (choose.empty()) {
        files->reject();
      } else {
        // Typed, as a person does.
        auto* name = files->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        // The dialog must be closed on this way out too. If it stayed open, its modal loop would
        // go on and the click that opened it would not return.
        if (name == nullptr) {
          ADD_FAILURE() << "the dialog has no file name field";
          files->reject();
          return;
        }
        name->setText(QString::fromStdString(choose));
        QTest::keyClick(name, Qt::Key_Return);
      }
    }, "QFileDialog");
    Click("BtnLoadImage");
    return start;
  };
  // The order of these calls is the test: the first finds no earlier image and starts at home, and
  // its choice is what the next two are measured by. Their cancels must not change the remembered
  // folder.
  EXPECT_EQ(openDialog(image), home);
  ASSERT_EQ(RowsOf(SourceRowKind::kImage), 1);
  EXPECT_EQ(openDialog(""), dir_.File("images"));
  EXPECT_EQ(openDialog(""), dir_.File("images"));  // a cancel keeps it
  fs::remove_all(dir_.File("images"));
  EXPECT_EQ(openDialog(""), home);  // a folder that is gone: home again
}

TEST_F(MainWindowTest, ImageFilesGetRowsOfTheirOwnHiddenInTheImageMode) {
  CMainWnd& w = Open();
  Click("BtnDeepRecovery");
  const SourceItem* chosen = w.Sources().Selected();
  const std::string image = MakeDisk("card.img");
  // Replaces the file dialog, so that a click on BtnLoadImage gets this path at once and no modal
  // loop runs.
  w.SourcePage()->chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(image); };
  Click("BtnLoadImage");
  Click("BtnLoadImage");  // the same file twice: two sources
  EXPECT_EQ(RowsOf(SourceRowKind::kImageGroup), 1);
  EXPECT_EQ(RowsOf(SourceRowKind::kImage), 2);
  const std::vector<SourceItem*> images = w.Sources().Images();
  ASSERT_EQ(images.size(), 2u);
  // The image just loaded is the chosen source, with its facts shown.
  EXPECT_NE(w.Sources().Selected(), chosen);
  EXPECT_EQ(w.Sources().Selected(), images[1]);
  EXPECT_EQ(w.SourcePage()->SelectedRow()->item, images[1]);
  EXPECT_TRUE(Text("Label1").contains(QString::fromStdString(image))) << Text("Label1").toStdString();
  // The ids count up from 1001 in the order of loading. The same file loaded twice gets 1001 and
  // 1002, so a source is known by its id and not by its path.
  EXPECT_EQ(images[0]->imageId(), 1001);
  EXPECT_EQ(images[1]->imageId(), 1002);
  w.SourcePage()->chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(dir_.File("missing.img")); };
  Click("BtnLoadImage");
  EXPECT_EQ(RowsOf(SourceRowKind::kImage), 2) << "a file that is not there is no source";

  // A link to the image, or a FIFO, is no image file: a box says so, and no row is added.
  const std::string link = dir_.File("link.img"), fifo = dir_.File("fifo.img");
  ASSERT_EQ(::symlink(image.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {link, fifo}) {
    SCOPED_TRACE(path);
    w.SourcePage()->chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(path); };
    QString said;
    // Runs while the box is open and has to click its OK button, or the click on BtnLoadImage
    // would not return. The text is copied into `said` because the label can't be relied on once
    // the box has closed.
    RunInModalLoop([&](QWidget* box) {
      said = box->findChild<QLabel*>(QStringLiteral("message"))->text();
      EXPECT_EQ(TextsThatDoNotFit(box), "");
      if (path == link) {
        QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
        EXPECT_TRUE(box->grab().save(QStringLiteral(CORV_GALLERY_DIR "/MessageBox_image_not_a_file.png")));
      }
      box->findChild<QAbstractButton*>(QStringLiteral("okbtn"))->click();
    }, "CMessageBox");
    Click("BtnLoadImage");
    EXPECT_TRUE(said.startsWith(QStringLiteral("This is not an image file:\n") + QString::fromStdString(path) + "\n"))
        << said.toStdString();
    EXPECT_EQ(RowsOf(SourceRowKind::kImage), 2);
    // The refusal holds below the button as well: -1 stands for no row, since rows count from 0.
    EXPECT_EQ(w.SourcePage()->AddImageFileRow(path), -1);
  }

  // An image row shows the image's facts.
  CDiskListUI* list = w.SourcePage()->List();
  list->SelectSingleItem(w.SourcePage()->RowOfItem(images[0]));
  EXPECT_TRUE(Text("Label1").contains(QString::fromStdString(image))) << Text("Label1").toStdString();
  EXPECT_TRUE(Text("Label2").contains(QStringLiteral("64.00 MB"))) << Text("Label2").toStdString();

  // The "Image File" row scans every image: its facts say how many and how large, and none
  // of the source chosen before.
  int groupRow = -1;
  for (int i = 0; i < list->GetChildCount(); ++i) {
    if (w.SourcePage()->RowAt(i)->kind == SourceRowKind::kImageGroup) groupRow = i;
  }
  ASSERT_GE(groupRow, 0);
  list->SelectSingleItem(groupRow);
  EXPECT_EQ(Text("Label1"), QStringLiteral("Image files: 2"));
  // Both rows stand for the same file of 64 MiB, yet it is counted once for each source: 2 x 64.00
  // MB.
  EXPECT_EQ(Text("Label2"), QStringLiteral("Image size: 128.00 MB"));
  EXPECT_EQ(Text("Label3"), QString());

  // A double click opens and closes a disk row.
  int diskRow = -1;
  for (int i = 0; i < list->GetChildCount(); ++i) {
    if (w.SourcePage()->RowAt(i)->kind == SourceRowKind::kFixedDisk) diskRow = i;
  }
  ASSERT_GE(diskRow, 0);
  // The rows a disk opens follow directly below its own, so the next index is the first of them.
  // It stays valid through RebuildRows() because no source comes or goes in between.
  const int firstPartition = diskRow + 1;
  ASSERT_TRUE(list->IsRowVisible(firstPartition));
  w.SourcePage()->OnSourceDoubleClick(diskRow);
  EXPECT_FALSE(list->IsRowVisible(firstPartition));
  w.SourcePage()->RebuildRows();
  EXPECT_FALSE(list->IsRowVisible(firstPartition)) << "a collapsed disk stays collapsed";
  w.SourcePage()->OnSourceDoubleClick(diskRow);
  EXPECT_TRUE(list->IsRowVisible(firstPartition));

  Click("BtnPrev");
  Click("BtnCreateImageMode");
  EXPECT_EQ(RowsOf(SourceRowKind::kImage), 0);
  EXPECT_EQ(RowsOf(SourceRowKind::kImageGroup), 0);
  ASSERT_NE(w.Sources().Selected(), nullptr);
  EXPECT_FALSE(w.Sources().Selected()->IsImage()) << "an image is no source of an image";
}

TEST_F(MainWindowTest, ALanguageChosenInTheMenuRenewsEveryText) {
  CMainWnd& w = Open();
  Click("BtnDeepRecovery");
  ASSERT_EQ(Control("BtnScan")->text(), QStringLiteral("Scan"));
  const QString englishDisk = w.SourcePage()->List()->GetColumnText(0, 0);
  ASSERT_TRUE(englishDisk.contains(QStringLiteral("Disk"))) << englishDisk.toStdString();

  // Takes only a language that is not the current one, since it checks that the item is unmarked
  // before running it. The menu is built anew each time, so its marks show the language of that
  // moment.
  const auto choose = [&](const char* language) {
    std::unique_ptr<QMenu> menu = w.AssistMenu()->Build();
    QAction* item = menu->findChild<QAction*>(QString::fromLatin1(language));
    ASSERT_NE(item, nullptr) << language;
    EXPECT_FALSE(item->isChecked()) << "only the current language is marked";
    w.AssistMenu()->Run(item);
  };
  choose("Deutsch");
  EXPECT_EQ(languages_->GetCurrentLanguage(), "Deutsch");
  // The new texts need not be there when Run() returns, so the test waits for one of them before
  // it looks at the others.
  ASSERT_TRUE(QTest::qWaitFor([&] { return Control("BtnScan")->text() == QStringLiteral("Durchsuchen"); }, 3000));
  EXPECT_EQ(Control("BtnPrev")->text(), QStringLiteral("Zurück"));
  // Texts the second language lacks are renewed too (empty), never left in English.
  EXPECT_TRUE(Text("Txt1").isEmpty()) << Text("Txt1").toStdString();
  EXPECT_FALSE(Text("Label1").contains(QStringLiteral("Partition:"))) << Text("Label1").toStdString();
  EXPECT_FALSE(w.SourcePage()->List()->GetColumnText(0, 0).contains(QStringLiteral("Disk")));
  EXPECT_NE(w.Sources().Selected(), nullptr) << "the selection survives the new texts";

  choose("English");
  ASSERT_TRUE(QTest::qWaitFor([&] { return Control("BtnScan")->text() == QStringLiteral("Scan"); }, 3000));
  EXPECT_EQ(Text("Txt1"), QStringLiteral("Select the location to scan"));
  EXPECT_TRUE(Text("Label1").startsWith(QStringLiteral("Partition:")));
  EXPECT_EQ(w.SourcePage()->List()->GetColumnText(0, 0), englishDisk);
}

TEST_F(MainWindowTest, TheMenuOpensOnlyWebPagesAndExitClosesTheWindow) {
  CMainWnd& w = Open();
  CAssistMenu* menu = w.AssistMenu();
  std::vector<std::string> opened;
  menu->openPage = [&](const std::string& address) {
    opened.push_back(address);
    return true;
  };
  // One address of each sort: a good one, an empty one, one with a scheme that is not for web
  // pages, and one whose scheme is in capitals. The last must open just as it is written, so the
  // scheme is compared without regard to case.
  menu->pageAddress = [](AssistPage page) -> std::string {
    switch (page) {
      case AssistPage::kHelp: return "https://help.example/guide";
      case AssistPage::kFaq: return "";
      case AssistPage::kAbout: return "file:///etc/passwd";
      case AssistPage::kSupport: return "HTTP://support.example/";
    }
    return "";
  };

  // Through the button: the menu pops up under it, and its item runs after it closed.
  QStringList items;
  bool currentMarked = false;
  // Set up before the click, because the popup runs a loop of its own inside it. The callback
  // fires in that loop, reads the menu and ends it by choosing Help with the Return key.
  QTimer::singleShot(100, [&] {
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(popup, nullptr);
    for (QAction* a : popup->actions()) {
      if (!a->isSeparator()) items << a->objectName();
    }
    // actions() above gives the top level only. The language items sit deeper, so they are
    // searched for among all descendants.
    for (QAction* a : popup->findChildren<QAction*>()) {
      if (a->objectName() == QLatin1String("English")) currentMarked = a->isChecked();
    }
    popup->setActiveAction(popup->findChild<QAction*>(QStringLiteral("item_help")));
    QTest::keyClick(popup, Qt::Key_Return);
  });
  Click("BtnAssist");
  EXPECT_EQ(items, (QStringList{"item_help", "item_language", "item_faq", "item_about", "item_support", "item_exit"}));
  EXPECT_TRUE(currentMarked);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->LookingUp(); }, 5000));
  EXPECT_EQ(opened, std::vector<std::string>{"https://help.example/guide"});

  // Kept in a variable because its actions belong to it: they have to live until the last Run()
  // below.
  std::unique_ptr<QMenu> built = menu->Build();
  EXPECT_EQ(built->findChild<QAction*>(QStringLiteral("item_help"))->text(), QStringLiteral("Help"));
  for (const char* item : {"item_faq", "item_about", "item_support"}) {
    menu->Run(built->findChild<QAction*>(QString::fromLatin1(item)));
  }
  // An empty address and a file address open nothing.
  EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->LookingUp(); }, 5000));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://help.example/guide", "HTTP://support.example/"}));
  EXPECT_FALSE(IsOpenableWebAddress("http://"));
  EXPECT_FALSE(IsOpenableWebAddress("javascript:alert(1)"));

  // The box's label shows plain text: the address as it is, on a line of its own.
  EXPECT_EQ(WebPageNotice("https://help.example/a?b=<c>&d"),
            QStringLiteral("Open this page in your web browser:\nhttps://help.example/a?b=<c>&d"));

  menu->Run(built->findChild<QAction*>(QStringLiteral("item_exit")));
  EXPECT_FALSE(w.isVisible());
}

// No browser is started as root (as root it is the desktop user's), and a desktop without one
// makes its opener fail: either way a box gives the page's address, and the opener gets the
// address as one argument.
TEST_F(MainWindowTest, APageNoBrowserCanOpenIsGivenByItsAddress) {
  // A folder apart from the fixture's, because under root it is handed to the test account. The
  // opener then runs as that account and must be able to write its argument file here.
  ScratchDir own;
  TestAccount account(own.File("home"));
  const bool root = ::geteuid() == 0;
  if (root && !account.made()) GTEST_SKIP() << "no test account could be made";
  if (root) {
    ASSERT_EQ(::chown(own.path().c_str(), account.uid(), account.gid()), 0);
  }
  const ScopedDesktopUser desktop(account.uid());
  CMainWnd& w = Open();
  CAssistMenu* menu = w.AssistMenu();
  EXPECT_FALSE(menu->withRootRights) << "a desktop user gets the pages";
  const std::string address = "https://help.example/a?b=<c>&d";
  const std::string argumentFile = own.File("opener-argument");
  struct Case {
    const char* what;
    bool root;
    std::string opener;  // a script standing in for the desktop's opener
    PageNotice said;
  };
  const std::string noBrowser = own.File("xdg-open-without-browser");
  // The script notes its first argument and the user it runs as, then fails with 3, as an opener
  // does that finds no browser. An address cut up or changed by a shell at its `?`, `<` or `&`
  // would show in the noted argument.
  const std::string script = "#!/bin/sh\nprintf '%s|%s' \"$1\" \"$(id -u)\" > '" + argumentFile + "'\nexit 3\n";
  WriteFileBytes(noBrowser, std::vector<uint8_t>(script.begin(), script.end()));
  ::chmod(noBrowser.c_str(), 0755);
  // The first case has an opener that would run, so the missing argument file proves that it was
  // not started. The second can't start at all; the third starts and fails. Both of these must
  // lead to the same notice.
  const Case cases[] = {
      {"root rights", true, noBrowser, PageNotice::kRootRights},
      {"no opener installed", false, dir_.File("no-such-opener"), PageNotice::kNoBrowser},
      {"an opener that finds no browser", false, noBrowser, PageNotice::kNoBrowser},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(argumentFile.c_str());
    menu->withRootRights = c.root;
    menu->browserOpener = c.opener;
    QString shown;
    RunInModalLoop([&](QWidget* modal) {
      if (auto* text = modal->findChild<QLabel*>(QStringLiteral("message"))) shown = text->text();
      static_cast<QDialog*>(modal)->done(DLG_RESULT_OK);
    }, "CMessageBox");
    menu->OpenInBrowser(address);
    // The box may come after OpenInBrowser() has returned, since a failing opener is known only
    // once it has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
    EXPECT_EQ(shown, WebPageNotice(address, c.said));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\n") + QString::fromStdString(address))) << shown.toStdString();
    if (c.opener == noBrowser && !c.root) {
      const std::vector<uint8_t> argument = ReadFileBytes(argumentFile);
      EXPECT_EQ(std::string(argument.begin(), argument.end()),
                address + "|" + std::to_string(root ? account.uid() : ::getuid()));
    }
    if (c.root) {
      EXPECT_FALSE(std::filesystem::exists(argumentFile)) << "no browser is started as root";
    }
  }
  EXPECT_EQ(WebPageNotice(address, PageNotice::kNoBrowser),
            QStringLiteral("No web browser could open this page. Its address is:\nhttps://help.example/a?b=<c>&d"));
  // An address with a space or a control character in it, or without a host, is not handed on.
  menu->withRootRights = false;
  // This opener would succeed, so a false from the calls below can only come from the check of the
  // address.
  menu->browserOpener = "/bin/true";
  for (const char* refused : {"https://help.example/a b", "https://help.example/\n", "http:///path"})
    EXPECT_FALSE(menu->OpenInBrowser(refused)) << refused;
}

TEST_F(MainWindowTest, ArrivingAndLeavingDisksChangeTheListAndTheSelectionSurvives) {
  CMainWnd& w = Open();
  Click("BtnDeepRecovery");
  ASSERT_EQ(DiskRows(), 1);
  const SourceItem* chosen = w.Sources().Selected();
  ASSERT_NE(chosen, nullptr);

  Plug(3, MakeDisk("stick.img"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return DiskRows() == 2; }, 5000));
  // Compares pointers: the refresh must keep the very object of a source that is still there and
  // not make an equal one.
  EXPECT_EQ(w.Sources().Selected(), chosen) << "a fixed disk's arrival keeps the selection";

  // A source of the new disk is chosen; the disk leaves and takes the choice with it.
  const SourceDisk* stick = nullptr;
  // The pointer leads into the window's own list of disks, so it is used only up to the point
  // where disk 3 is unregistered.
  for (const SourceDisk& d : w.Sources().Disks()) {
    if (d.diskNumber == 3) stick = &d;
  }
  ASSERT_NE(stick, nullptr);
  w.SourcePage()->List()->SelectSingleItem(w.SourcePage()->RowOfItem(stick->sources.front()));
  ASSERT_FALSE(Text("Label1").isEmpty());
  DiskRegistry::Instance().Unregister(3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return DiskRows() == 1; }, 5000));
  // The choice becomes empty and does not move on to a source of the other disk, so no scan can
  // start on a disk the user didn't pick.
  EXPECT_EQ(w.Sources().Selected(), nullptr);
  EXPECT_TRUE(Text("Label1").isEmpty()) << "no facts of a source that is gone";
  EXPECT_FALSE(w.HasSourceSelection());

  // The disk that stayed keeps its sources.
  w.SourcePage()->List()->SelectSingleItem(w.SourcePage()->RowOfItem(chosen));
  EXPECT_EQ(w.Sources().Selected(), chosen);
}

TEST_F(MainWindowTest, ARefreshWaitsWhileADialogRuns) {
  CMainWnd& w = Open();
  Click("BtnDeepRecovery");
  const SourceItem* chosen = w.Sources().Selected();
  // -1 marks that the callback has not run. If the dialog never opened, the check for 1 row fails
  // instead of passing by chance.
  int rowsDuringDialog = -1;
  RunInModalLoop([&](QWidget* modal) {
    Plug(3, MakeDisk("late.img"));
    // 20 x 50 ms is one second, many times the poll interval and the delay together. qWait() keeps
    // handling events, so a refresh that was not held back would happen in this time and show two
    // disks.
    QTest::qWait(20 * kFastMs);
    rowsDuringDialog = DiskRows();
    static_cast<QDialog*>(modal)->done(DLG_RESULT_CANCEL);
  });
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_INFORMATION, &w, QStringLiteral("A dialog that works on a source."), 300, 130);
  EXPECT_EQ(rowsDuringDialog, 1) << "no source changes under a running dialog";
  // Nothing new is plugged in after the dialog, so the second row proves that the refresh was put
  // off and not dropped.
  ASSERT_TRUE(QTest::qWaitFor([&] { return DiskRows() == 2; }, 5000));
  EXPECT_EQ(w.Sources().Selected(), chosen);
}

// The program itself, twice: the second start shows the first one's window and ends.
TEST(MainWindowInstance, ASecondStartRaisesTheFirstWindowAndEnds) {
  ScratchDir dir;
  // Both processes get the same places, which is how the second finds the first. They lie in a
  // scratch folder, so a copy of the program already running on the machine has no part in the
  // test.
  const QStringList places{QString::fromStdString(dir.File("instance.lock")),
                           QString::fromStdString(dir.File("root-instance.lock")),
                           QString::fromStdString(dir.File("instance.sock")), QStringLiteral("main")};
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("XDG_DATA_HOME", QString::fromStdString(dir.path()));
  const auto start = [&](QProcess& p) {
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral(CORV_INSTANCE_PROBE), places);
    ASSERT_TRUE(p.waitForStarted(10000));
  };
  // Reads up to `line` and adds what it passed to `said`; later output stays for the next call. It
  // gives false after 30 seconds, or sooner when the process has ended with no full line left. The
  // short waits of 100 ms let it look at the process and the clock again.
  const auto waitFor = [](QProcess& p, const QByteArray& line, QByteArray* said) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 30000) {
      while (p.canReadLine()) {
        const QByteArray got = p.readLine().trimmed();
        *said += got + "\n";
        if (got == line) return true;
      }
      if (p.state() == QProcess::NotRunning && !p.canReadLine()) return false;
      p.waitForReadyRead(100);
    }
    return false;
  };
  QProcess first, second;
  QByteArray saidFirst, saidSecond;
  start(first);
  // The second start waits for this line. Otherwise the two could race and either might become the
  // first.
  ASSERT_TRUE(waitFor(first, "first", &saidFirst)) << saidFirst.toStdString();
  start(second);
  ASSERT_TRUE(second.waitForFinished(30000));
  saidSecond = second.readAll();
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_FALSE(saidSecond.contains("first")) << "no window of its own: " << saidSecond.toStdString();
  EXPECT_FALSE(saidSecond.contains("box")) << saidSecond.toStdString();
  EXPECT_TRUE(waitFor(first, "raised", &saidFirst)) << saidFirst.toStdString();
  // On Unix this sends SIGTERM. The probe is to end in an orderly way on it, so it must still
  // print "ended" and return 0.
  first.terminate();
  EXPECT_TRUE(waitFor(first, "ended", &saidFirst)) << saidFirst.toStdString();
  ASSERT_TRUE(first.waitForFinished(10000));
  EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace
