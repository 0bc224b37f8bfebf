#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "engine/core/recovery_engine_stubs.h"
#include "fixture_images.h"
#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "platform/win_error.h"
#include "preview_test_support.h"
#include "test_support.h"
#include "ui/preview/preview_process_wnd.h"
#include "ui_test_support.h"
#include "user_race.h"

namespace fs = std::filesystem;

namespace {

ScopedLanguageTable::Table Texts() {
  return {{"Messages",
           {{"MSG0901", "Progress:"},
            {"MSG0902", "Preparing preview of"},
            {"MSG0903", "Do you want to stop preparing the preview?"}}}};
}

// An engine whose extraction reports progress until the callback stops it or the test lets it
// finish.
class SlowPreviewEngine : public CRecoveryEngineStubs {
 public:
  int32_t Preview(const FoundFileRecord*, std::string*, uint8_t* buffer, uint32_t* length,
                  PreviewProgressCallback callback, void* context) override {
    // A report after each wait, also after the release: a stop confirmed before the release
    // is always seen.
    for (int i = 0;; ++i) {
      if (const int32_t stop = callback(context, i % 100, 0)) return stop;
      if (release.IsOpen()) break;
      release.Wait(std::chrono::milliseconds(2));  // its pace between reports; a release ends it
    }
    buffer[0] = 'x';
    *length = 1;
    finished = true;
    return 0;
  }
  Latch release;
  std::atomic<bool> finished{false};
};

// An engine whose extraction reports once, then works on without a report until the test lets
// it end: its end can come while the cancel question is open.
class QuietEndPreviewEngine : public CRecoveryEngineStubs {
 public:
  int32_t Preview(const FoundFileRecord*, std::string*, uint8_t* buffer, uint32_t* length,
                  PreviewProgressCallback callback, void* context) override {
    if (const int32_t stop = callback(context, 50, 0)) return stop;
    release.Wait();
    buffer[0] = 'y';
    *length = 1;
    finished = true;
    return 0;
  }
  Latch release;
  std::atomic<bool> finished{false};
};

PreviewEnvironment OneEngine(IFileRecoveryParse* engine) {
  PreviewEnvironment environment;
  environment.findEngine = [engine](uint16_t) { return engine; };
  return environment;
}

FoundFileRecord NamedRecord(const char* name) {
  FoundFileRecord record{};
  SetRecordName(&record, name);
  return record;
}

// Clicks the cancel button and answers the question with `answer`; the question's text.
QString AnswerCancelQuestion(QWidget* dialog, int answer) {
  QString asked;
  RunInModalLoop([&](QWidget* box) {
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("message"))) asked = text->text();
    static_cast<QDialog*>(box)->done(answer);
  }, "CMessageBox");
  dialog->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
  return asked;
}

}  // namespace

TEST(PreviewExtraction, TheKindOfAFoundFileDecidesWhereItGoes) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  PreviewEnvironment environment = image->Host().environment;
  struct Case {
    const char* name;
    bool media, audio, document, pdf, toFile;
  };
  const Case cases[] = {
      {"photo1.jpg", false, false, false, false, true},
      {"tone.wav", true, true, false, false, true},
      {"clip.avi", true, false, false, false, true},
      {"report.pdf", false, false, true, true, true},
      {"readme", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PreviewData data;
    ASSERT_EQ(ExtractPreview(image->Record(c.name), environment, &data, nullptr, nullptr), 0);
    EXPECT_EQ(RecordName(data.currentRecord), RecordName(image->Record(c.name)));
    EXPECT_EQ(data.isMedia, c.media);
    EXPECT_EQ(data.isAudio, c.audio);
    EXPECT_EQ(data.isDocument, c.document);
    EXPECT_EQ(data.isPdf, c.pdf);
    EXPECT_EQ(!data.tempPath.empty(), c.toFile);
    if (c.toFile) {
      // Media in the run's own folder of ScanLog, everything else in ScanLog itself.
      EXPECT_EQ(fs::path(data.tempPath).parent_path(),
                fs::path(c.media ? PreviewMediaFolder() : GetScanLogFolder()));
      EXPECT_EQ(Sha256OfFile(data.tempPath), Sha256OfFile(image->SourceFile(c.name)));
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(data.rawBuffer.get()), data.rawLength),
                std::string("HELLO\0WORLD plain bytes", 23));
    }
    if (c.media) DeletePreviewMedia();  // a media file stays for its player; this test's goes
  }
  EXPECT_TRUE(ScanLogIsEmpty());
}

TEST(PreviewExtraction, TheLastFileIsDeletedBeforeTheNextAndNoEngineGivesAnEmptyPreview) {
  REQUIRE_PREVIEW_IMAGE(image);
  ScopedDataHome home;
  PreviewEnvironment environment = image->Host().environment;
  PreviewData data;
  ASSERT_EQ(ExtractPreview(image->Record("report.pdf"), environment, &data, nullptr, nullptr), 0);
  const std::string pdf = data.tempPath;
  ASSERT_TRUE(fs::exists(pdf));
  ASSERT_EQ(ExtractPreview(image->Record("readme"), environment, &data, nullptr, nullptr), 0);
  EXPECT_FALSE(fs::exists(pdf));
  EXPECT_TRUE(data.tempPath.empty());

  FoundFileRecord elsewhere = image->Record("photo1.jpg");
  elsewhere.driveLetter = 1999;
  EXPECT_EQ(ExtractPreview(elsewhere, environment, &data, nullptr, nullptr), winerr::kFileNotFound);
  EXPECT_TRUE(data.tempPath.empty());
  EXPECT_EQ(data.rawLength, 0u);
}

TEST(PreviewExtraction, OnlyFilesDirectlyInScanLogAreEverDeleted) {
  ScopedDataHome home;
  ScratchDir outside;
  ASSERT_EQ(CreateScanLogFolder(), 0);
  const std::string scanLog = GetScanLogFolder();
  WriteFileBytes(outside.File("keep.jpg"), {1, 2, 3});
  WriteFileBytes(scanLog + "/tmp.jpg", {1});
  fs::create_directories(scanLog + "/sub");
  WriteFileBytes(scanLog + "/sub/deep.jpg", {1});
  fs::create_symlink(outside.File("keep.jpg"), scanLog + "/link.jpg");

  EXPECT_FALSE(DeleteScanLogFile(outside.File("keep.jpg")));
  EXPECT_FALSE(DeleteScanLogFile(outside.File("tmp.jpg"))) << "a name of ScanLog, elsewhere";
  EXPECT_FALSE(DeleteScanLogFile(scanLog + "/../ScanLog/sub/deep.jpg"));
  EXPECT_FALSE(DeleteScanLogFile(scanLog + "/sub"));
  EXPECT_FALSE(DeleteScanLogFile(scanLog + "/sub/.."));
  EXPECT_TRUE(DeleteScanLogFile(scanLog + "/sub/../tmp.jpg"));
  EXPECT_TRUE(DeleteScanLogFile(scanLog + "/link.jpg"));  // the link goes, its target stays
  EXPECT_TRUE(fs::exists(outside.File("keep.jpg")));
  EXPECT_TRUE(fs::exists(scanLog + "/sub/deep.jpg"));
  {
    // A preview whose file lies outside ScanLog leaves it.
    PreviewData data;
    data.tempPath = outside.File("keep.jpg");
  }
  EXPECT_TRUE(fs::exists(outside.File("keep.jpg")));
}

namespace {

// The data folder given to another user, who keeps swapping ScanLog for a link to a folder of
// root's (and back) while root previews.
class SwappedScanLog {
 public:
  explicit SwappedScanLog(const std::vector<std::string>& victimFiles)
      : victim_(outside_.File("victim"), victimFiles) {
    if (CreateScanLogFolder() != 0) throw std::runtime_error("no ScanLog");
    ::chmod(home_.path().c_str(), 0711);
    GiveToRacingUser(GetDataFolder());
    GiveToRacingUser(GetScanLogFolder());
    fs::create_symlink(victim_.path(), link_);
    GiveToRacingUser(link_);
  }
  // The user's step: the link and the real folder change places.
  UserRacer Start() const {
    const char* scanLog = scanLog_.c_str();
    const char* link = link_.c_str();
    return UserRacer([=] { ::renameat2(AT_FDCWD, scanLog, AT_FDCWD, link, RENAME_EXCHANGE); });
  }
  const VictimFolder& victim() const { return victim_; }

 private:
  ScopedDataHome home_;
  ScratchDir outside_;
  std::string scanLog_ = GetScanLogFolder();
  std::string link_ = GetDataFolder() + "/ScanLog.swap";
  VictimFolder victim_;
};

}  // namespace

// Many picture previews while ScanLog keeps turning into a link: nothing is made, written or
// deleted in the folder the link leads to.
TEST(PreviewExtraction, ALinkSwappedInForScanLogLeadsNowhere) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the swapper must run as another user";
  REQUIRE_PREVIEW_IMAGE(image);
  SwappedScanLog folders({"tmp.jpg"});
  PreviewEnvironment environment = image->Host().environment;
  environment.programFolder.clear();  // no players to end between previews
  UserRacer swapper = folders.Start();
  ASSERT_TRUE(swapper.WaitUntilRacing());
  int extracted = 0;
  RaceRounds(swapper, 300, 2000, 20000, [&] {
    PreviewData data;  // its end deletes the extracted file
    if (ExtractPreview(image->Record("photo1.jpg"), environment, &data, nullptr, nullptr) == 0) ++extracted;
  });
  swapper.Stop();
  EXPECT_EQ(folders.victim().Changes(), "");
  std::cout << "[ race ] " << extracted << " previews extracted while ScanLog was swapped\n";
}

// Deleting a preview's file (a picture, a document under its name from the disk) while ScanLog
// keeps turning into a link deletes nothing in the folder the link leads to.
TEST(PreviewExtraction, DeletingAPreviewFileFollowsNoLinkSwappedInForScanLog) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the swapper must run as another user";
  const std::vector<std::string> names = {"tmp.jpg", "!.pdf"};
  SwappedScanLog folders(names);
  // The files to delete are made in the real ScanLog through a descriptor of it.
  const int scanLog = ::open(GetScanLogFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(scanLog, 0);
  UserRacer swapper = folders.Start();
  ASSERT_TRUE(swapper.WaitUntilRacing());
  RaceRounds(swapper, 300, 2000, 20000, [&] {
    for (const std::string& name : names) {
      const int fd = ::openat(scanLog, name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
      DeleteScanLogFile(GetScanLogFolder() + "/" + name);
    }
  });
  swapper.Stop();
  ::close(scanLog);
  EXPECT_EQ(folders.victim().Changes(), "");
}

TEST(PreviewProcessWnd, CancelAsksFirstAndOnlyAYesStopsTheExtraction) {
  ScopedLanguageTable texts(Texts());
  for (const int answer : {DLG_RESULT_CANCEL, DLG_RESULT_OK}) {
    SCOPED_TRACE(answer);
    SlowPreviewEngine engine;
    PreviewData data;
    QString asked;
    QString shownName;
    RunInModalLoop([&](QWidget* dialog) {
      shownName = dialog->findChild<QLabel*>(QStringLiteral("FileName"))->text();
      // Esc is ignored while the extraction runs.
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QApplication::sendEvent(dialog, &esc);
      EXPECT_TRUE(dialog->isVisible());
      asked = AnswerCancelQuestion(dialog, answer);
      engine.release.Open();  // after a "no" the extraction goes on to its end
    });
    const int result = CPreviewProcessWnd::Run(nullptr, NamedRecord("<b>a.jpg</b>"), &data,
                                               OneEngine(&engine));
    EXPECT_EQ(asked, QStringLiteral("Do you want to stop preparing the preview?"));
    EXPECT_EQ(shownName, QStringLiteral("<b>a.jpg</b>"));
    if (answer == DLG_RESULT_OK) {
      EXPECT_EQ(result, DLG_RESULT_CANCEL);
      EXPECT_FALSE(engine.finished);
    } else {
      EXPECT_EQ(result, DLG_RESULT_OK);
      EXPECT_TRUE(engine.finished);
      EXPECT_EQ(data.rawLength, 1u);
    }
  }
}

TEST(PreviewProcessWnd, ProgressIsShownAndTheDialogClosesItselfWhenDone) {
  ScopedLanguageTable texts(Texts());
  SlowPreviewEngine engine;
  PreviewData data;
  QString percent, stage;
  RunInModalLoop([&](QWidget* dialog) {
    auto* shown = dialog->findChild<QLabel*>(QStringLiteral("percent"));
    (void)QTest::qWaitFor([&] { return shown != nullptr && shown->text().endsWith(QLatin1Char('%')); },
                          30000);
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("percent"))) percent = label->text();
    if (auto* label = dialog->findChild<QLabel*>(QStringLiteral("stage"))) stage = label->text();
    engine.release.Open();
  });
  EXPECT_EQ(CPreviewProcessWnd::Run(nullptr, NamedRecord("a.bin"), &data, OneEngine(&engine)),
            DLG_RESULT_OK);
  EXPECT_TRUE(percent.startsWith(QLatin1String("Progress: "))) << percent.toStdString();
  EXPECT_TRUE(percent.endsWith(QLatin1Char('%')));
  EXPECT_EQ(stage, QStringLiteral("Preparing preview of a.bin"));
}

// The extraction ends while the user reads the cancel question: the dialog stays under the box
// until it is answered, then closes with the extraction's own code.
TEST(PreviewProcessWnd, AnEndWhileTheQuestionIsOpenWaitsForTheAnswer) {
  ScopedLanguageTable texts(Texts());
  for (const int answer : {DLG_RESULT_CANCEL, DLG_RESULT_OK}) {
    SCOPED_TRACE(answer);
    QuietEndPreviewEngine engine;
    PreviewData data;
    bool shownWithTheBox = false;
    bool boxAnswered = false;
    RunInModalLoop([&](QWidget* dialog) {
      RunInModalLoop([&](QWidget* box) {
        engine.release.Open();
        QTRY_VERIFY_WITH_TIMEOUT(engine.finished, 5000);
        // The worker's close has had its turn.
        QTRY_VERIFY_WITH_TIMEOUT(static_cast<CProgressDialog*>(dialog)->WorkerDone(), 30000);
        QCoreApplication::sendPostedEvents();
        shownWithTheBox = dialog->isVisible() && box->isVisible();
        boxAnswered = true;
        static_cast<QDialog*>(box)->done(answer);
      }, "CMessageBox");
      dialog->findChild<QPushButton*>(QStringLiteral("CancelBtn"))->click();
    });
    const int result =
        CPreviewProcessWnd::Run(nullptr, NamedRecord("a.jpg"), &data, OneEngine(&engine));
    EXPECT_TRUE(boxAnswered);
    EXPECT_TRUE(shownWithTheBox);
    // The extraction was complete before the answer: its preview is shown either way.
    EXPECT_EQ(result, DLG_RESULT_OK);
    EXPECT_EQ(data.rawLength, 1u);
  }
}

// The quiet quarter second before the dialog shows is no frozen window: its timers fire while
// the extraction runs, and one that ends the extraction ends the wait, with no dialog shown.
TEST(PreviewProcessWnd, TheWindowRunsOnWhileAShortExtractionIsAwaited) {
  ScopedLanguageTable texts(Texts());
  SlowPreviewEngine engine;
  PreviewData data;
  bool firedWhileWorking = false;
  bool dialogShown = true;
  QTimer::singleShot(0, [&] {
    firedWhileWorking = !engine.finished;
    dialogShown = QApplication::activeModalWidget() != nullptr;
    engine.release.Open();
  });
  EXPECT_EQ(CPreviewProcessWnd::Run(nullptr, NamedRecord("a.bin"), &data, OneEngine(&engine)),
            DLG_RESULT_OK);
  EXPECT_TRUE(firedWhileWorking);
  EXPECT_FALSE(dialogShown);
  EXPECT_EQ(data.rawLength, 1u);
}
