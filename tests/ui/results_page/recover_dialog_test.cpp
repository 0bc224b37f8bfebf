// The recover dialog after its work has ended: it stays open for the user, and each way out
// closes it at once with its own code, without the cancel question.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include <QDir>
#include <QHeaderView>
#include <QProgressBar>
#include <map>

#include "engine/core/recovery_engine_stubs.h"
#include "recover_reporting_engine.h"
#include "platform/output_file.h"
#include "platform/error_text.h"
#include "services/language_manager.h"
#include "services/text_format.h"
#include "test_account.h"
#include "test_support.h"
#include "ui/base/dialog_result.h"
#include "ui/controls/elided_text.h"
#include "ui/controls/inline_markup.h"
#include "ui/controls/list_control.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/recover/recover_target.h"
#include "ui_test_support.h"

namespace {

QAbstractButton* Button(QWidget* modal, const char* name) {
  return modal->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// Answers each record's recovery with the code its record index is given (0 leaves the empty
// file the run made for it, a whole file of 0 bytes).
class CodedEngine : public CRecoveryEngineStubs {
 public:
  explicit CodedEngine(std::vector<int32_t> codes) : codes_(std::move(codes)) {}
  int32_t RecoverInto(const FoundFileRecord* record, RecoveryOutput*) override {
    return record->recordIndex < codes_.size() ? codes_[record->recordIndex] : winerr::kGenFailure;
  }

 private:
  std::vector<int32_t> codes_;
};

// Recovers the records before `stopAt` whole; writes `bytesBeforeStop` of that one and then
// waits, in the middle of the file, until the test has confirmed a stop; its next report meets
// the stop.
class StoppedMidFileEngine : public CRecoverReportingEngine {
 public:
  explicit StoppedMidFileEngine(size_t bytesBeforeStop, uint32_t stopAt = 1) : bytes_(bytesBeforeStop), stopAt_(stopAt) {}
  int32_t RecoverInto(const FoundFileRecord* record, RecoveryOutput* output) override {
    if (record->recordIndex < stopAt_) return 0;
    const std::vector<uint8_t> data(bytes_, 0x5A);
    if (!data.empty() && output->file->Write(data.data(), data.size()) != 0) return winerr::kGenFailure;
    midFile.Open();
    if (!stopConfirmed.Wait()) return winerr::kGenFailure;
    const int32_t answer = Report(50);
    output->file->Close();
    return answer == CancelCode ? CancelCode : winerr::kGenFailure;
  }
  Latch midFile, stopConfirmed;

 private:
  size_t bytes_;
  uint32_t stopAt_;
};

QString LabelText(QWidget* modal, const char* name) {
  return modal->findChild<QLabel*>(QString::fromLatin1(name))->text();
}

struct WayOut {
  const char* name;
  std::function<void(QWidget* modal)> close;
  int code;
};

// The shipped texts of the dialog and of the messages it shows.
ScopedLanguageTable::Table DialogTexts(CLanguageManager& shipped) {
  ScopedLanguageTable::Table table;
  for (const char* section : {"Messages", "RecoverProcessWnd"})
    table[section] = shipped.GetSection(section).GetEntries();
  return table;
}

}  // namespace

TEST(RecoverDialogTest, AnEndedRunStaysOpenUntilTheUserClosesIt) {
  const WayOut ways[] = {
      {"Finish", [](QWidget* w) { Button(w, "FinishBtn")->click(); }, DLG_RESULT_OK},
      {"close button", [](QWidget* w) { Button(w, "closebtn")->click(); }, DLG_RESULT_OK},
      {"Esc", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, DLG_RESULT_CANCEL},
      {"window manager", [](QWidget* w) { w->close(); }, DLG_RESULT_CANCEL},
  };
  for (const WayOut& way : ways) {
    SCOPED_TRACE(way.name);
    ScratchDir target;
    // A file whose source has gone: the run counts it as failed and ends.
    FoundFileRecord gone{};
    CRecoverProcessWnd recover;
    recover.SetRecords({gone});
    recover.SetTargetFolder(target.path());
    recover.SetEngineLookup([](uint16_t) { return nullptr; });
    recover.CreatePopUp(nullptr, 500, 220);
    RunInModalLoop([&](QWidget* modal) {
      auto* finish = Button(modal, "FinishBtn");
      ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
      EXPECT_FALSE(Button(modal, "CancelBtn")->isVisible());
      EXPECT_TRUE(recover.WorkEnded());
      // Still open once every event of the ended work has been handled: it closes nothing.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
      EXPECT_TRUE(modal->isVisible());
      // Details grow the window, and a second click gives its earlier size back.
      const QSize before = modal->size();
      Button(modal, "DetailBtn")->click();
      EXPECT_GT(modal->width(), before.width());
      EXPECT_GT(modal->height(), before.height());
      Button(modal, "DetailBtn")->click();
      EXPECT_EQ(modal->size(), before);
      way.close(modal);
    });
    EXPECT_EQ(recover.ShowPopUp(), way.code);
    const RecoverRunSummary& run = recover.Summary();
    EXPECT_EQ(run.processed, 1u);
    EXPECT_EQ(run.failed, 1u);
    EXPECT_FALSE(run.cancelled);
  }
}

// "Open Folder" hands the folder to the desktop's opener, as root as the desktop user (never
// as root: with no desktop user nothing starts and a box gives the folder); where none is
// installed, or it finds no file manager, a box says where the files are.
TEST(RecoverDialogTest, OpenFolderSaysWhereTheFilesAreWhenNoFileManagerShowsThem) {
  ScratchDir bin;
  const bool root = ::geteuid() == 0;
  TestAccount account(bin.File("home"));
  if (root && !account.made()) GTEST_SKIP() << "no test account could be made";
  // The opener runs as the account: the folder is its own, as a desktop user's would be.
  if (root) {
    ASSERT_EQ(::chown(bin.path().c_str(), account.uid(), account.gid()), 0);
  }
  const std::string said = bin.File("said");
  const auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = bin.File(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  };
  enum class Shown { Nothing, NoFileManager, AsRoot };
  struct Case {
    const char* what;
    uid_t desktopUser;
    std::string opener;
    Shown box;
  };
  const std::string shows =
      script("shows", "printf '%s|%s|%s|%s' \"$1\" \"$(id -u)\" \"$(id -G)\" \"$HOME\" > '" + said + "'");
  std::vector<Case> cases = {
      {"no opener installed", account.uid(), bin.File("missing-opener"), Shown::NoFileManager},
      {"the opener finds no file manager", account.uid(), script("none", "echo 'no method available' >&2; exit 3"),
       Shown::NoFileManager},
      {"a file manager shows it", account.uid(), shows, Shown::Nothing},
  };
  if (root) cases.push_back({"root with no desktop user", 0, shows, Shown::AsRoot});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedDesktopUser desktop(c.desktopUser);
    ::unlink(said.c_str());
    ScratchDir target;
    CodedEngine engine({0});  // one file recovered: the folder is worth opening
    FoundFileRecord record{};
    SetRecordName(&record, "notes.txt");
    CRecoverProcessWnd recover;
    recover.SetRecords({record});
    recover.SetTargetFolder(target.path());
    recover.SetEngineLookup([&](uint16_t) { return &engine; });
    recover.FolderOpener().opener = c.opener;
    recover.CreatePopUp(nullptr, 500, 220);
    QString shown;
    RunInModalLoop([&](QWidget* modal) {
      auto* finish = Button(modal, "FinishBtn");
      ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
      ASSERT_TRUE(Button(modal, "OpenBtn")->isVisible());
      if (c.box != Shown::Nothing) {
        RunInModalLoop([&](QWidget* box) {
          shown = box->findChild<QLabel*>(QStringLiteral("message"))->text();
          static_cast<QDialog*>(box)->done(DLG_RESULT_OK);
        }, "CMessageBox");
      }
      Button(modal, "OpenBtn")->click();
      if (c.box != Shown::Nothing) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
      } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !recover.FolderOpener().Watching(); }, 5000));
        EXPECT_EQ(QApplication::activeModalWidget(), modal);
      }
      finish->click();
    });
    recover.ShowPopUp();
    if (c.box == Shown::AsRoot) {
      EXPECT_EQ(shown.toStdString(), "Open this folder in your file manager:\n" + target.path());
      EXPECT_FALSE(std::filesystem::exists(said)) << "nothing is started as root";
    } else if (c.box == Shown::NoFileManager) {
      EXPECT_TRUE(shown.startsWith(QStringLiteral("No file manager could show the folder."))) << shown.toStdString();
      EXPECT_TRUE(shown.endsWith(QString::fromStdString("\n" + target.path()))) << shown.toStdString();
    } else {
      std::ifstream in(said);
      const std::string user = root ? std::to_string(account.uid()) + "|" + std::to_string(account.gid()) + " " +
                                          std::to_string(account.extraGid()) + "|" + account.home()
                                    : std::to_string(::getuid());
      const std::string seen(std::istreambuf_iterator<char>(in), {});
      if (root) {
        EXPECT_EQ(seen, target.path() + "|" + user);
      } else {
        EXPECT_EQ(seen.substr(0, target.path().size() + 1), target.path() + "|");
      }
    }
  }
}

// Once the run has ended the bar is full, the percent says 100 and the heading says how it
// ended: finished, finished with failures, or failed (with the one reason when every file
// failed for it).
TEST(RecoverDialogTest, TheEndedRunsHeadingAndPercentSayHowItEnded) {
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  ScopedLanguageTable texts(DialogTexts(shipped));
  const LanguageSection& own = shipped.GetSection("RecoverProcessWnd");
  const std::string full = SystemErrorText(winerr::kDiskFull);
  struct Case {
    const char* what;
    std::vector<int32_t> codes;
    std::string title, description;
  };
  const Case cases[] = {
      {"all recovered", {0, 0, 0}, own["DoneTitle"], own["DoneDescription"]},
      {"some failed", {0, winerr::kDiskFull, 0}, own["DoneTitle"],
       FormatText(own["PartlyFailedDescription"], {1, 3})},
      {"all failed alike", {winerr::kDiskFull, winerr::kDiskFull}, own["FailedTitle"],
       FormatText(own["FailedDescription"], {full})},
      {"all failed, each its own way", {winerr::kDiskFull, winerr::kAccessDenied}, own["FailedTitle"],
       own["FailedReasonsDescription"]},
      // A reason wider than the list leaves beside the names' minimum: the dialog grows for it.
      {"a long reason", {0, winerr::kInvalidName, 0}, own["DoneTitle"],
       FormatText(own["PartlyFailedDescription"], {1, 3})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir target;
    CodedEngine engine(c.codes);
    RecordList records;
    for (uint32_t i = 0; i < c.codes.size(); ++i) {
      FoundFileRecord r{};
      r.recordIndex = i;
      SetRecordName(&r, "file" + std::to_string(i) + ".txt");
      records.push_back(r);
    }
    const uint32_t failed = static_cast<uint32_t>(
        std::count_if(c.codes.begin(), c.codes.end(), [](int32_t code) { return code != 0; }));
    CRecoverProcessWnd recover;
    recover.SetRecords(records);
    recover.SetTargetFolder(target.path());
    recover.SetEngineLookup([&](uint16_t) { return &engine; });
    recover.CreatePopUp(nullptr, 500, 220);
    RunInModalLoop([&](QWidget* modal) {
      auto* finish = Button(modal, "FinishBtn");
      ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
      EXPECT_EQ(LabelText(modal, "Title").toStdString(), c.title);
      EXPECT_EQ(LabelText(modal, "Description").toStdString(), c.description);
      EXPECT_EQ(LabelText(modal, "percent").toStdString(), shipped.GetMessageText("MSG1101") + " 100%");
      EXPECT_EQ(LabelText(modal, "recovered").toStdString(),
                FormatText(shipped.GetMessageText("MSG1102"),
                           {records.size(), records.size(), records.size() - failed, failed}));
      EXPECT_EQ(modal->findChild<QProgressBar*>(QStringLiteral("progress"))->value(), 100);
      QCoreApplication::sendPostedEvents();  // the layouts of the new texts
      EXPECT_EQ(TextsThatDoNotFit(modal), "");
      // "Open Folder" only where a file was recovered into it.
      EXPECT_EQ(Button(modal, "OpenBtn")->isVisible(), failed < records.size());
      // Details: the reason of a failed row is read whole, not cut after a few words.
      Button(modal, "DetailBtn")->click();
      QCoreApplication::sendPostedEvents();
      auto* details = modal->findChild<CListUI*>(QStringLiteral("DetailList"));
      ASSERT_NE(details, nullptr);
      for (int row = 0; row < details->GetChildCount(); ++row) {
        const QString status = MarkupPlainText(details->GetColumnText(row, 1));
        EXPECT_LT(details->fontMetrics().horizontalAdvance(status), details->columnWidth(1)) << status.toStdString();
      }
      EXPECT_LE(details->columnWidth(0) + details->columnWidth(1), details->viewport()->width());
      if (c.codes.size() == 3 && failed == 1) {
        QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
        EXPECT_TRUE(modal->grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverProcessWnd_partly_failed.png")));
      }
      finish->click();
    });
    recover.ShowPopUp();
    EXPECT_EQ(recover.Summary().failed, failed);
  }
}

// A stop in the middle of a file keeps the file as far as it got, under its own name; the
// dialog then stays open and says which file was cut short, where and how far it got. A stop
// between two files closes the dialog as before.
// A stop says what it left: the file it cut short (where it is and how far it got), and how
// many of the checked files were not recovered, the first of them by name; also when the stop
// left no file behind.
TEST(RecoverDialogTest, AStopSaysWhichFileWasCutShortAndHowManyCheckedFilesWereNotRecovered) {
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  ScopedLanguageTable texts(DialogTexts(shipped));
  const LanguageSection& own = shipped.GetSection("RecoverProcessWnd");
  const char* names[] = {"notes.txt", "video_archive.mp4", "later.jpg"};
  const char* folders[] = {"document", "video", "photo"};
  struct Case {
    size_t written;   // bytes of the stopped file before the stop; seven digits: the longer row
    uint32_t stopAt;  // the record the stop comes in
  };
  for (const Case c : {Case{4096, 1}, Case{0, 1}, Case{1234567, 1}, Case{4096, 2}}) {
    SCOPED_TRACE(::testing::Message() << c.written << " bytes of record " << c.stopAt);
    ScratchDir target;
    StoppedMidFileEngine engine(c.written, c.stopAt);
    RecordList records;
    for (const char* name : names) {
      FoundFileRecord r{};
      r.recordIndex = static_cast<uint32_t>(records.size());
      r.size = records.size() == c.stopAt ? 2000000000ull : 10;
      SetRecordName(&r, name);
      records.push_back(r);
    }
    CRecoverProcessWnd recover;
    recover.SetRecords(records);
    recover.SetTargetFolder(target.path());
    recover.SetEngineLookup([&](uint16_t) { return &engine; });
    recover.CreatePopUp(nullptr, 500, 220);
    const std::string cut = target.File(std::string(folders[c.stopAt]) + "/" + names[c.stopAt]);
    const uint32_t left = 3 - c.stopAt;
    const std::string leftText = FormatText(left == 1 ? own["NotRecoveredDescriptionOne"] : own["NotRecoveredDescription"],
                                            {left, 3, names[c.stopAt]});
    RunInModalLoop([&](QWidget* modal) {
      ASSERT_TRUE(QTest::qWaitFor([&] { return engine.midFile.IsOpen(); }, 10000));
      RunInModalLoop([](QWidget* box) { Button(box, "okbtn")->click(); }, "CMessageBox");
      Button(modal, "CancelBtn")->click();  // returns once the question is answered
      engine.stopConfirmed.Open();
      auto* finish = Button(modal, "FinishBtn");
      ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
      EXPECT_TRUE(finish->isEnabled());
      EXPECT_TRUE(modal->isVisible());
      EXPECT_EQ(LabelText(modal, "Title").toStdString(), own["StoppedTitle"]);
      const std::string shownWritten = GroupedDigits(c.written);
      const std::string said = c.written != 0
                                   ? FormatText(own["CutShortDescription"], {shownWritten, "2,000,000,000"}) + "\n" + cut
                                   : own["StoppedDescription"];
      EXPECT_EQ(LabelText(modal, "Description").toStdString(), said + "\n" + leftText);
      EXPECT_TRUE(Button(modal, "OpenBtn")->isVisible());
      EXPECT_TRUE(Button(modal, "OpenBtn")->isEnabled());
      QCoreApplication::sendPostedEvents();  // the layouts of the new heading
      EXPECT_EQ(TextsThatDoNotFit(modal), "") << "before Details";
      QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
      if (c.written == 4096 && c.stopAt == 1) {
        EXPECT_TRUE(modal->grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverProcessWnd_stopped_small.png")));
      }
      Button(modal, "DetailBtn")->click();
      QCoreApplication::sendPostedEvents();
      auto* details = modal->findChild<CListUI*>(QStringLiteral("DetailList"));
      // The files recovered before the stop, and the one it cut short at the top.
      ASSERT_EQ(details->GetChildCount(), static_cast<int>(c.stopAt) + (c.written != 0 ? 1 : 0));
      if (c.written != 0) {
        EXPECT_EQ(MarkupPlainText(details->GetColumnText(0, 0)),
                  QString::fromStdString(std::string(folders[c.stopAt]) + "/" + names[c.stopAt]));
        const QString status = MarkupPlainText(details->GetColumnText(0, 1));
        EXPECT_EQ(status.toStdString(), FormatText(own["CutShortStatus"], {shownWritten, "2,000,000,000"}));
        // The whole reason shows in its column, and the column within the list.
        const QHeaderView* header = details->horizontalHeader();
        EXPECT_GT(header->sectionSize(1), details->fontMetrics().horizontalAdvance(status));
        EXPECT_LE(header->sectionSize(0) + header->sectionSize(1), details->viewport()->width());
        EXPECT_TRUE(details->GetColumnText(0, 1).startsWith(QStringLiteral("<c #FF0000>")));
      }
      EXPECT_EQ(TextsThatDoNotFit(modal), "");
      EXPECT_TRUE(modal->grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverProcessWnd_stopped_") +
                                     QString::number(c.written) + QStringLiteral("_at_") + QString::number(c.stopAt) +
                                     QStringLiteral(".png")));
      finish->click();
    });
    EXPECT_EQ(recover.ShowPopUp(), DLG_RESULT_CANCEL);
    const RecoverRunSummary& run = recover.Summary();
    EXPECT_TRUE(run.cancelled);
    EXPECT_EQ(run.processed, c.stopAt);
    EXPECT_EQ(run.cutShort.has_value(), c.written != 0);
    EXPECT_EQ(run.notRecovered, left);
    EXPECT_EQ(run.firstNotRecovered, names[c.stopAt]);
    // The file stays as far as it got, under its own name; the one never started is not made.
    EXPECT_EQ(std::filesystem::exists(cut), c.written != 0);
    if (c.written != 0) {
      EXPECT_EQ(std::filesystem::file_size(cut), c.written);
    }
    if (c.stopAt == 1) {
      EXPECT_FALSE(std::filesystem::exists(target.File("photo/later.jpg")));
    }
  }
}

namespace {

// Writes a big file slowly: reports its percent with the path it writes, a step at a time,
// until the test lets it finish.
class SlowBigFileEngine : public CRecoverReportingEngine {
 public:
  int32_t RecoverInto(const FoundFileRecord*, RecoveryOutput* output) override {
    const std::string path = output->file->path();
    for (int percent = 1; !finish.IsOpen(); percent = std::min(percent + 1, 90)) {
      if (Report(percent, path.c_str()) == CancelCode) return CancelCode;
      finish.Wait(std::chrono::milliseconds(20));
    }
    return Report(100, path.c_str()) == CancelCode ? CancelCode : 0;
  }
  Latch finish;
};

}  // namespace

// A big file being written is named on the dialog, with the time its recovery still takes;
// the end takes the estimate away.
TEST(RecoverDialogTest, ABigFileShowsTheFileBeingWrittenAndTheTimeLeft) {
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  ScopedLanguageTable texts(DialogTexts(shipped));
  const std::string timeLeft = shipped.GetSection("Messages").Get("MSG0305") + " ";
  ScratchDir target;
  SlowBigFileEngine engine;
  FoundFileRecord record{};
  record.size = 2ull << 30;
  SetRecordName(&record, "holiday.mp4");
  CRecoverProcessWnd recover;
  recover.SetRecords({record});
  recover.SetTargetFolder(target.path());
  recover.SetEngineLookup([&](uint16_t) { return &engine; });
  recover.CreatePopUp(nullptr, 500, 220);
  RunInModalLoop([&](QWidget* modal) {
    auto* current = modal->findChild<QLabel*>(QStringLiteral("current"));
    auto* time = modal->findChild<QLabel*>(QStringLiteral("time"));
    ASSERT_NE(time, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return time->text().startsWith(QString::fromStdString(timeLeft)); }, 20000))
        << time->text().toStdString();
    EXPECT_EQ(ElidedLabelFullText(current).toStdString(), target.File("video/holiday.mp4"));
    EXPECT_GT(current->width(), modal->width() / 3) << "the file's row gives the path its room";
    EXPECT_FALSE(current->text().isEmpty());
    EXPECT_TRUE(time->isVisibleTo(modal));
    QCoreApplication::sendPostedEvents();  // the layout of the new text
    EXPECT_EQ(TextsThatDoNotFit(modal), "");
    QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
    EXPECT_TRUE(modal->grab().save(QStringLiteral(CORV_GALLERY_DIR "/RecoverProcessWnd_big_file.png")));
    engine.finish.Open();
    auto* finish = Button(modal, "FinishBtn");
    ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
    EXPECT_EQ(time->text(), QString());
    finish->click();
  });
  EXPECT_EQ(recover.ShowPopUp(), DLG_RESULT_OK);
}

// The unwritable folder's box: the folder on a line of its own, whatever the language text
// makes of its placeholders (a translation may lack them or start with one).
TEST(RecoverDialogTest, TheUnwritableFolderStandsOnALineOfItsOwn) {
  const std::string reason = SystemErrorText(winerr::kAccessDenied);
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"Not saved in this folder: %s %s Choose another.", "Not saved in this folder:\n/out/root owned\n" + reason + " Choose another."},
      {"%s: %s", "/out/root owned\n: " + reason},
      {"Not saved.", "Not saved. /out/root owned"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ScopedLanguageTable texts({{"Messages", {{"RecoverFolderUnwritable", c.text}}}});
    EXPECT_EQ(UnwritableRecoverFolderText("/out/root owned", winerr::kAccessDenied), c.expected);
  }
}
