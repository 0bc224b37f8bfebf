#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <thread>

#include "engine/deep/professional_recovery.h"
#include "engine/store/scan_history_store.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "services/install_ping.h"
#include "services/language_manager.h"
#include "services/text_format.h"
#include "faulty_source.h"
#include "services/presentation_helpers.h"
#include "test_support.h"
#include "user_race.h"
#include "ui/base/message_box.h"
#include "ui/controls/elided_text.h"
#include "ui/scan/create_image_process_wnd.h"
#include "ui/scan/scan_launcher.h"
#include "ui/scan/scan_process_wnd.h"
#include "ui_test_support.h"

// The scan and image dialogs run modally over real engines and the fixture images; the test
// answers their questions the way a user would, from the UI thread's event loop.
namespace {

// A modal window of the class, once it is on screen.
template <class T>
T* ActiveModal() {
  auto* modal = qobject_cast<T*>(QApplication::activeModalWidget());
  return modal != nullptr && modal->isVisible() ? modal : nullptr;
}

// Runs `action` once `ready` holds, polling from the event loop (every modal loop runs it).
void When(std::function<bool()> ready, std::function<void()> action) {
  auto* poll = new QTimer(qApp);
  auto started = std::make_shared<QElapsedTimer>();
  started->start();
  QObject::connect(poll, &QTimer::timeout, poll, [=] {
    if (ready()) {
      poll->stop();
      poll->deleteLater();
      action();
    } else if (started->elapsed() > 60000) {
      poll->stop();
      poll->deleteLater();
      ADD_FAILURE() << "waited a minute in vain";
    }
  });
  poll->start(2);
}

struct BoxSeen {
  QString text;
  bool scanDialogShown = false;
  bool overScanDialog = false;  // the box covers part of the scan dialog
  bool onUiThread = false;
  int count = 0;
};

// Answers the next message box with `button` ("okbtn" or "cancelbtn").
void AnswerNextBox(const char* button, BoxSeen* seen) {
  When([] { return ActiveModal<CMessageBox>() != nullptr; }, [=] {
    CMessageBox* box = ActiveModal<CMessageBox>();
    seen->text = box->FindControl<QLabel>("message")->text();
    seen->onUiThread = QThread::currentThread() == qApp->thread();
    seen->count++;
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (qobject_cast<CScanProcessWnd*>(top) && top->isVisible()) {
        seen->scanDialogShown = true;
        if (box->frameGeometry().intersects(top->frameGeometry())) seen->overScanDialog = true;
      }
    }
    QTimer::singleShot(0, box, [box, button] {
      box->FindControl<QAbstractButton>(QString::fromLatin1(button))->click();
    });
  });
}

// Every text the dialog's labels showed while it ran.
struct LabelWatch {
  std::set<std::string> stage, percent, time, sectors, files, unreadable, speed;
  int maxBar = 0;
  std::function<void()> onTake;  // after each look, on the UI thread
  std::unique_ptr<QTimer> timer = std::make_unique<QTimer>();

  LabelWatch() {
    QObject::connect(timer.get(), &QTimer::timeout, [this] {
      auto* dialog = ActiveModal<CProgressDialog>();
      if (dialog == nullptr) return;
      if (watched_.insert(dialog).second) {
        // What the dialog shows as it closes, however short its run.
        QObject::connect(dialog, &QDialog::finished, timer.get(), [this, dialog] { Take(dialog); });
      }
      Take(dialog);
    });
    timer->start(1);
  }

  void Take(CProgressDialog* dialog) {
      auto take = [dialog](const char* name, std::set<std::string>* into) {
        auto* label = dialog->FindControl<QLabel>(QString::fromLatin1(name));
        // A long path is shortened in its label: the label's whole text is what it stands for.
        if (label != nullptr && label->isVisibleTo(dialog))
          into->insert(ElidedLabelFullText(label).toStdString());
      };
      take("stage", &stage);
      take("percent", &percent);
      take("time", &time);
      take("sectors", &sectors);
      take("totalfile", &files);
      take("unreadable", &unreadable);
      take("speed", &speed);
      maxBar = std::max(maxBar, dialog->FindControl<QProgressBar>("progress")->value());
      if (onTake) onTake();
  }

  std::set<QObject*> watched_;
};

class ScanDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLanguageLookup([this](std::string_view section) {
      return shipped_.GetSection(section).GetEntries();
    });
  }
  void TearDown() override { SetLanguageLookup({}); }

  std::string Message(const char* key) { return shipped_.GetMessageText(key); }
  QString MessageQ(const char* key) { return QString::fromStdString(Message(key)); }

  CLanguageManager shipped_{std::string(CORV_PROGRAM_DIR)};
  ScopedDataHome home_;
  ScratchDir dir_;
  SourceItems items_;
};

// Clicks the dialog's cancel button once `ready` holds and confirms the question; then the
// dialog waits for its worker with both buttons disabled (*buttonsDisabled).
// `confirmed` opens once the question has been answered.
void CancelWhen(std::function<bool(CScanProcessWnd*)> ready, BoxSeen* question,
                bool* buttonsDisabled = nullptr, Latch* confirmed = nullptr) {
  When([ready] {
    auto* dialog = ActiveModal<CScanProcessWnd>();
    return dialog != nullptr && ready(dialog);
  }, [question, buttonsDisabled, confirmed] {
    AnswerNextBox("okbtn", question);
    auto* dialog = ActiveModal<CScanProcessWnd>();
    dialog->FindControl<QAbstractButton>("cancelbtn")->click();  // returns once answered
    if (confirmed != nullptr) confirmed->Open();
    if (buttonsDisabled != nullptr) {
      *buttonsDisabled = !dialog->FindControl<QAbstractButton>("cancelbtn")->isEnabled() &&
                         !dialog->FindControl<QAbstractButton>("closebtn")->isEnabled();
    }
  });
}


// Holds the scan's worker at its first report whose bar is at or past `percent` until the
// test opens `released` (once a cancel has been confirmed), so that a scan stops there however
// fast or loaded the machine is. `held` says that the worker is held.
struct WorkerHold {
  std::atomic<bool> held{false};
  Latch released;
};

std::shared_ptr<WorkerHold> HoldWorkerAt(CScanLauncher* launcher, int32_t percent) {
  auto hold = std::make_shared<WorkerHold>();
  launcher->workerReportHook = [hold, percent](CScanProcessWnd*, int32_t reported) {
    if (reported < percent || hold->held.exchange(true)) return;
    hold->released.Wait();
  };
  return hold;
}

}  // namespace

TEST_F(ScanDialogTest, QuickAndDeepScansRunToTheirEndThroughTheDialog) {
  REQUIRE_FIXTURE("fat32_4k.img");  // big enough to show the sweep's figures
  ASSERT_FALSE(IsUsedMarkerPresent());
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    SourceItem* image = items_.AddImage(FixturePath("fat32_4k.img"));
    CScanLauncher launcher(&items_);
    int drops = 0;
    launcher.onDropResults = [&] { ++drops; };
    LabelWatch watch;
    // The dialog shows at most one report every 40 ms, and the deep scan's last report hides
    // the sweep's figures: that report waits until the sweep's figures have been on screen.
    Latch sectorsSeen;
    const std::string sweepFigures = Message("MSG0706");
    watch.onTake = [&] {
      for (const auto& text : watch.sectors)
        if (text.rfind(sweepFigures, 0) == 0) sectorsSeen.Open();
    };
    if (mode == 1) {
      launcher.workerReportHook = [&](CScanProcessWnd*, int32_t reported) {
        if (reported == 100) sectorsSeen.Wait();
      };
    }
    const ScanOutcome outcome = launcher.StartScan(nullptr, {image}, mode);
    EXPECT_TRUE(outcome.started);
    EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
    EXPECT_TRUE(outcome.finished);
    EXPECT_GE(drops, 1);
    ASSERT_NE(image->engine, nullptr);
    EXPECT_GT(image->engine->GetItemCount(), 0u);
    EXPECT_EQ(dynamic_cast<CProfessionalRecovery*>(image->engine.get()) != nullptr, mode == 1);
    EXPECT_EQ(launcher.LastQuickScanFolders().size(), mode == 0 ? 1u : 0u);
    EXPECT_TRUE(IsUsedMarkerPresent());  // the first-use notice ran beside the scan
    EXPECT_EQ(watch.stage.count(Message("MSG0703") + " fat32_4k.img"), 1u);
    if (mode == 1) {
      EXPECT_EQ(watch.maxBar, 100);
      EXPECT_TRUE(watch.percent.count(Message("MSG0704") + " 100%"));
      bool sectorsShown = false;
      for (const auto& text : watch.sectors) sectorsShown |= text.rfind(Message("MSG0706"), 0) == 0;
      EXPECT_TRUE(sectorsShown);
    }
    items_.Clear();
  }
}

TEST_F(ScanDialogTest, EveryPartitionOfADiskRowIsScannedInRowOrder) {
  REQUIRE_FIXTURE("fat32_part.img");
  OnlyRegisteredDisks only;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, FixturePath("fat32_part.img"), 512), 0);
  items_.Refresh(SourceRefreshKind::kFullBuild);
  ASSERT_EQ(items_.Disks().size(), 1u);
  SourceRow diskRow;
  diskRow.kind = SourceRowKind::kFixedDisk;
  diskRow.diskNumber = items_.Disks().front().diskNumber;
  const std::vector<SourceItem*> sources = ScanSourcesOfRow(items_, diskRow);
  ASSERT_GE(sources.size(), 1u);
  CScanLauncher launcher(&items_);
  LabelWatch watch;
  const ScanOutcome outcome = launcher.StartScan(nullptr, sources, 0);
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  EXPECT_EQ(items_.LastScanItem(), sources.back());
  bool fatScanned = false;
  for (SourceItem* item : sources) {
    const std::string stage = FormatText(Message("MSG0702"), {static_cast<unsigned>(item->record->driveLetter)});
    EXPECT_TRUE(watch.stage.count(stage)) << stage;
    fatScanned |= item->engine != nullptr && item->engine->GetItemCount() > 0;
  }
  EXPECT_TRUE(fatScanned);
  // The next scan drops this one's engines and its quick-scan folders, after the window has let
  // go of their results.
  const std::vector<std::string> folders = launcher.LastQuickScanFolders();
  ASSERT_EQ(folders.size(), sources.size());
  bool enginesStillThere = false;
  launcher.onDropResults = [&] { enginesStillThere = sources.back()->engine != nullptr; };
  launcher.StartScan(nullptr, {sources.front()}, 1);
  EXPECT_TRUE(enginesStillThere);
  for (const std::string& folder : folders) EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
  for (size_t i = 1; i < sources.size(); ++i) EXPECT_EQ(sources[i]->engine, nullptr);
  EXPECT_NE(sources.front()->engine, nullptr);
}

TEST_F(ScanDialogTest, ACancelAtOnceOrInTheMiddleStopsTheEngineAndEndsTheDialogNormally) {
  REQUIRE_FIXTURE("fat32_4k.img");
  REQUIRE_FIXTURE("fat32.img");
  for (bool middle : {false, true}) {
    SCOPED_TRACE(middle);
    SourceItem* big = items_.AddImage(FixturePath("fat32_4k.img"));
    SourceItem* next = items_.AddImage(FixturePath("fat32.img"));
    CScanLauncher launcher(&items_);
    BoxSeen question;
    bool stoppingShown = false;
    const auto hold = HoldWorkerAt(&launcher, middle ? 30 : 0);
    CancelWhen([hold](CScanProcessWnd*) { return hold->held.load(); }, &question, &stoppingShown,
               &hold->released);
    const ScanOutcome outcome = launcher.StartScan(nullptr, {big, next}, 1);
    // The question sits beside the figures it asks about, and repeats how far the scan got.
    EXPECT_TRUE(question.text.startsWith(MessageQ("MSG0709"))) << question.text.toStdString();
    EXPECT_TRUE(question.scanDialogShown);
    EXPECT_FALSE(question.overScanDialog);
    EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
    EXPECT_TRUE(outcome.finished);
    EXPECT_TRUE(outcome.stopped);
    EXPECT_TRUE(stoppingShown);
    if (middle) {
      EXPECT_GT(outcome.stoppedAtPercent, 0);
      const std::string progress = FormatText("%s %d%%", {Message("MSG0704"), outcome.stoppedAtPercent});
      EXPECT_TRUE(question.text.contains(QString::fromStdString(progress))) << question.text.toStdString();
      EXPECT_TRUE(question.text.contains(MessageQ("MSG0706"))) << question.text.toStdString();
    }
    EXPECT_EQ(next->engine, nullptr);  // the source after the cancel is not scanned
    if (middle) {
      // The stopped deep scan is kept for a resume.
      ASSERT_NE(big->engine, nullptr);
      const auto records = ScanHistoryStore::Instance().Records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_NE(records.front().extentLength, 0u);
    }
    items_.Clear();
    ScanHistoryStore::Instance().DeleteScanFiles(ScanHistoryStore::Instance().GetScanFolder());
  }
}

TEST_F(ScanDialogTest, ADeclinedCancelLetsTheScanGoOn) {
  REQUIRE_FIXTURE("fat32.img");
  SourceItem* image = items_.AddImage(FixturePath("fat32.img"));
  CScanLauncher launcher(&items_);
  BoxSeen question;
  When([] { return ActiveModal<CScanProcessWnd>() != nullptr; }, [&] {
    AnswerNextBox("cancelbtn", &question);
    ActiveModal<CScanProcessWnd>()->FindControl<QAbstractButton>("cancelbtn")->click();
  });
  const ScanOutcome outcome = launcher.StartScan(nullptr, {image}, 1);
  EXPECT_EQ(question.count, 1);
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  EXPECT_FALSE(outcome.stopped);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(image->engine.get());
  ASSERT_NE(deep, nullptr);
  ASSERT_EQ(ScanHistoryStore::Instance().Records().size(), 1u);
  EXPECT_EQ(ScanHistoryStore::Instance().Records().front().extentLength, 0u);  // swept to the end
}

// The worker asks the resume question itself: the box runs on the UI thread, with the scan
// dialog hidden, while the worker waits for the answer.
TEST_F(ScanDialogTest, AStoppedDeepScanIsResumedOrStartedAfreshAsTheUserAnswers) {
  REQUIRE_FIXTURE("fat32_4k.img");
  for (const char* answer : {"okbtn", "cancelbtn"}) {
    SCOPED_TRACE(answer);
    ScopedDataHome home;
    SourceItem* image = items_.AddImage(FixturePath("fat32_4k.img"));
    CScanLauncher launcher(&items_);
    BoxSeen stop;
    const auto hold = HoldWorkerAt(&launcher, 40);
    CancelWhen([hold](CScanProcessWnd*) { return hold->held.load(); }, &stop, nullptr,
               &hold->released);
    ASSERT_TRUE(launcher.StartScan(nullptr, {image}, 1).finished);
    launcher.workerReportHook = nullptr;  // the resumed scan runs to its end
    const auto stopped = ScanHistoryStore::Instance().Records();
    ASSERT_EQ(stopped.size(), 1u);
    ASSERT_NE(stopped.front().extentLength, 0u);
    const std::string oldFolder = HistoryScanFolder(stopped.front());

    BoxSeen resume;
    AnswerNextBox(answer, &resume);
    LabelWatch watch;
    const ScanOutcome outcome = launcher.StartScan(nullptr, {image}, 1);
    // The question says how far the interrupted scan got.
    ASSERT_GT(stopped.front().sectorsDone, 0u);
    EXPECT_EQ(resume.text.toStdString(),
              CScanProcessWnd::ResumeQuestionText(shipped_.GetSection("Messages").GetEntries(),
                                                  stopped.front().sectorsDone,
                                                  stopped.front().itemsFound));
    EXPECT_TRUE(resume.text.startsWith(MessageQ("MSG1206")));
    EXPECT_TRUE(resume.text.contains(QString::number(stopped.front().sectorsDone)));
    EXPECT_TRUE(resume.onUiThread);
    EXPECT_FALSE(resume.scanDialogShown);
    EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
    EXPECT_TRUE(outcome.finished);
    const auto after = ScanHistoryStore::Instance().Records();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after.front().extentLength, 0u);
    const bool resumed = std::string(answer) == "okbtn";
    EXPECT_EQ(HistoryScanFolder(after.front()) == oldFolder, resumed);
    EXPECT_EQ(std::filesystem::exists(oldFolder), resumed);
    if (resumed) {
      // The resumed sweep starts where the stop left it.
      EXPECT_GE(watch.maxBar, 40);
      EXPECT_GE(after.front().sectorsDone, stopped.front().sectorsDone);
    }
    items_.Clear();
  }
}

TEST_F(ScanDialogTest, ASourceWithoutAnEngineEndsTheScanWithTheErrorMessage) {
  SourceItem* missing = items_.AddImage(dir_.File("gone.img"));
  CScanLauncher launcher(&items_);
  BoxSeen warning;
  AnswerNextBox("okbtn", &warning);
  const ScanOutcome outcome = launcher.StartScan(nullptr, {missing}, 1);
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_ERROR);
  EXPECT_FALSE(outcome.finished);
  // The message says why: the system's text of the failed open.
  EXPECT_EQ(warning.text, MessageQ("MSG0504") + QStringLiteral(
                              "\nThe image file cannot be opened: The system cannot find the file specified."));
  EXPECT_EQ(missing->engine, nullptr);

  BoxSeen none;
  AnswerNextBox("okbtn", &none);
  EXPECT_FALSE(launcher.StartScan(nullptr, {}, 1).started);
  EXPECT_EQ(none.text, MessageQ("MSG0505"));
}

// Esc asks the stop question as the Stop button does, and so does the window manager's close;
// a declined question lets the scan run to its end.
TEST_F(ScanDialogTest, EscAndTheWindowManagersCloseAskBeforeTheyStopAScan) {
  REQUIRE_FIXTURE("fat32.img");
  SourceItem* image = items_.AddImage(FixturePath("fat32.img"));
  CScanLauncher launcher(&items_);
  BoxSeen question;
  When([] { return ActiveModal<CScanProcessWnd>() != nullptr; }, [&] {
    auto* dialog = ActiveModal<CScanProcessWnd>();
    AnswerNextBox("cancelbtn", &question);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(dialog, &esc);  // returns once the question is answered
    AnswerNextBox("cancelbtn", &question);
    dialog->close();
  });
  const ScanOutcome outcome = launcher.StartScan(nullptr, {image}, 1);
  EXPECT_EQ(question.count, 2);
  EXPECT_TRUE(question.text.startsWith(MessageQ("MSG0709")));
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  EXPECT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.stopped);

  // Esc answered Yes stops the scan.
  items_.Clear();
  image = items_.AddImage(FixturePath("fat32.img"));
  CScanLauncher again(&items_);
  BoxSeen yes;
  const auto hold = HoldWorkerAt(&again, 0);
  When([hold] { return hold->held.load() && ActiveModal<CScanProcessWnd>() != nullptr; }, [&] {
    AnswerNextBox("okbtn", &yes);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(ActiveModal<CScanProcessWnd>(), &esc);  // returns once answered
    hold->released.Open();
  });
  const ScanOutcome stopped = again.StartScan(nullptr, {image}, 1);
  EXPECT_EQ(yes.count, 1);
  EXPECT_TRUE(stopped.finished);
  EXPECT_TRUE(stopped.stopped);
}

// ---- the image-creation dialog and its launch ----

namespace {

constexpr uint32_t kDiskSectors = 8192;  // a 4 MiB disk

class ImageDialogTest : public ScanDialogTest {
 protected:
  void SetUp() override {
    ScanDialogTest::SetUp();
    disk_ = RandomBytes(kDiskSectors * 512, 7);
    diskPath_ = dir_.File("disk.img");
    WriteFileBytes(diskPath_, disk_);
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(3, diskPath_, 512), 0);
  }

  OnlyRegisteredDisks only_;
  std::vector<uint8_t> disk_;
  std::string diskPath_;
};

}  // namespace

// The save dialog opens in the person's home (as root: the sudo user's, never root's) with a
// whole file name; the next image starts in the folder the last one went to.
TEST_F(ImageDialogTest, AWholeDiskWithUnreadableSectorsIsCopiedAndOfferedAsASource) {
  const std::vector<SectorRange> bad = {{100, 4}, {5000, 1}};
  ASSERT_EQ(DiskRegistry::Instance().SetUnreadableSectors(3, bad), 0);
  ScopedSudoDesktopUser desktopUser;
  CScanLauncher launcher(&items_);
  const std::string target = dir_.File("copy.img");
  QString proposed;
  launcher.chooseImageFile = [&](QWidget*, const QString& name) {
    proposed = name;
    return QString::fromStdString(target);
  };
  BoxSeen offer;
  AnswerNextBox("okbtn", &offer);
  LabelWatch watch;
  const ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(proposed.toStdString(), desktopUser.home() + "/Physical Disk 4.img");
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  // The question says how many sectors could not be read.
  EXPECT_EQ(offer.text.toStdString(), FormatText(Message("ImageUnreadableQuestion"), {5ull}));
  ASSERT_NE(outcome.addedImage, nullptr);
  EXPECT_EQ(outcome.addedImage->imagePath, target);
  EXPECT_EQ(items_.Selected(), outcome.addedImage);

  std::vector<uint8_t> expected = disk_;
  for (const SectorRange& r : bad)
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(r.first * 512), r.count * 512, 0);
  EXPECT_EQ(ReadFileBytes(target), expected);
  EXPECT_TRUE(watch.stage.count(Message("MSG0302") + " " + target));
  EXPECT_TRUE(watch.unreadable.count(Message("MSG0308") + " 5"));
  EXPECT_TRUE(watch.sectors.count(Message("MSG0303") + " 8192 / 8192"));

  launcher.chooseImageFile = [&](QWidget*, const QString& name) {
    proposed = name;
    return QString();
  };
  launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(proposed.toStdString(), dir_.path() + "/Physical Disk 4.img") << "where the last image went";
}

// The disk goes away halfway through the copy: the copy ends at once, and the question offers
// the image as partial, with how much of it was copied.
TEST_F(ImageDialogTest, ADiskThatStopsAnsweringIsOfferedAsAPartialImage) {
  const std::string why = FaultySource::WhyUnavailable();
  if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
  FaultySource source(diskPath_, dir_.path());
  ASSERT_TRUE(source.started()) << source.error();
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(3, source.path(), 512), 0);
  CScanLauncher launcher(&items_);
  const std::string target = dir_.File("partial.img");
  launcher.chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(target); };
  std::atomic<bool> vanished{false};
  launcher.imageWorkerReportHook = [&](CCreateImageProcessWnd*, uint64_t done) {
    if (done * 2 >= kDiskSectors && !vanished.exchange(true)) source.VanishNow();
  };
  BoxSeen offer;
  ASSERT_TRUE(QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR)));
  When([] { return ActiveModal<CMessageBox>() != nullptr; }, [] {
    EXPECT_TRUE(ActiveModal<CMessageBox>()->grab().save(
        QStringLiteral(CORV_GALLERY_DIR "/MessageBox_image_partial.png")));
  });
  AnswerNextBox("cancelbtn", &offer);
  const ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK) << "no \"could not be created\": the image holds what came";
  EXPECT_EQ(offer.count, 1);
  const std::vector<uint8_t> copied = ReadFileBytes(target);
  ASSERT_GE(copied.size(), kDiskSectors / 2 * 512u);
  ASSERT_LT(copied.size(), kDiskSectors * 512u);
  EXPECT_TRUE(std::equal(copied.begin(), copied.end(), disk_.begin()));
  EXPECT_EQ(offer.text.toStdString(),
            FormatText(Message("ImagePartialQuestion"), {FormatSize(static_cast<int64_t>(copied.size()))}));
  EXPECT_EQ(outcome.addedImage, nullptr) << "declined";
}

TEST_F(ImageDialogTest, AReplacedImageIsMadeNewAndALinkAtTheTargetIsNotWrittenThrough) {
  CScanLauncher launcher(&items_);
  // The chooser's replace question was answered yes: the older, larger file goes whole.
  const std::string old = dir_.File("old.img");
  WriteFileBytes(old, std::vector<uint8_t>(disk_.size() + (3 << 20), 0xAA));
  launcher.chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(old); };
  BoxSeen offer;
  AnswerNextBox("cancelbtn", &offer);
  ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  EXPECT_EQ(ReadFileBytes(old), disk_);

  // A link planted at the chosen name: the copy fails and the link's target is untouched.
  const std::string other = dir_.File("other.bin");
  WriteFileBytes(other, {1, 2, 3});
  const std::string link = dir_.File("link.img");
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  launcher.chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(link); };
  BoxSeen failed;
  AnswerNextBox("okbtn", &failed);
  outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_ERROR);
  EXPECT_EQ(failed.text, MessageQ("MSG0217"));
  EXPECT_EQ(ReadFileBytes(other), (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
}

TEST_F(ImageDialogTest, AFailedCopyAddsNoSourceAndACancelledOneAsksFirst) {
  CScanLauncher launcher(&items_);
  // A folder that does not exist: the image cannot be made.
  launcher.chooseImageFile = [&](QWidget*, const QString&) {
    return QString::fromStdString(dir_.File("no/such/folder/copy.img"));
  };
  BoxSeen failed;
  AnswerNextBox("okbtn", &failed);
  ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_ERROR);
  EXPECT_EQ(failed.text, MessageQ("MSG0217"));
  EXPECT_EQ(failed.count, 1);  // no offer to scan an image that is not there
  EXPECT_EQ(outcome.addedImage, nullptr);
  EXPECT_TRUE(items_.Images().empty());

  // Stopped at its first report (the copy is held there until the stop is confirmed): the
  // question is asked, the copy ends as cancelled; declining the offer leaves the sources as
  // they were.
  launcher.chooseImageFile = [&](QWidget*, const QString&) {
    return QString::fromStdString(dir_.File("stopped.img"));
  };
  auto hold = std::make_shared<WorkerHold>();
  launcher.imageWorkerReportHook = [hold](CCreateImageProcessWnd*, uint64_t) {
    if (hold->held.exchange(true)) return;
    hold->released.Wait();
  };
  BoxSeen stop, offer;
  When([hold] { return ActiveModal<CCreateImageProcessWnd>() != nullptr && hold->held.load(); }, [&] {
    AnswerNextBox("okbtn", &stop);
    ActiveModal<CCreateImageProcessWnd>()->FindControl<QAbstractButton>("closebtn")->click();
    hold->released.Open();  // the click returns once the question is answered
    AnswerNextBox("cancelbtn", &offer);
  });
  outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(stop.text, MessageQ("MSG0306"));
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_CANCEL);
  if (std::filesystem::exists(dir_.File("stopped.img")) &&
      std::filesystem::file_size(dir_.File("stopped.img")) > 0) {
    EXPECT_EQ(offer.text, MessageQ("MSG0214"));
  }
  EXPECT_EQ(outcome.addedImage, nullptr);
  EXPECT_TRUE(items_.Images().empty());
}

TEST_F(ImageDialogTest, ATargetOnTheSourceIsRefusedAndTheChooserOpensAgainWithIt) {
  CScanLauncher launcher(&items_);
  std::vector<QString> proposals;
  launcher.chooseImageFile = [&](QWidget*, const QString& name) {
    proposals.push_back(name);
    // First the disk's own file, then the user gives up.
    return proposals.size() == 1 ? QString::fromStdString(diskPath_) : QString();
  };
  BoxSeen refused;
  AnswerNextBox("okbtn", &refused);
  const ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(refused.text, MessageQ("MSG0218"));
  ASSERT_EQ(proposals.size(), 2u);
  EXPECT_EQ(proposals[1], QString::fromStdString(diskPath_));
  EXPECT_EQ(outcome.closeCode, 0);  // no dialog ran
  EXPECT_EQ(ReadFileBytes(diskPath_), disk_);

  BoxSeen none;
  AnswerNextBox("okbtn", &none);
  launcher.CreateImage(nullptr, ImageSource{});
  EXPECT_EQ(none.text, MessageQ("MSG0216"));
}

// As root, a folder of root's that other users can write takes the image only as the desktop
// user who started the program: without one the launch says so and asks again; with one the
// image is that user's.
TEST_F(ImageDialogTest, AsRootAFolderOthersCanWriteTakesTheImageOnlyAsTheDesktopUser) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as another user needs root rights";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string folder = dir_.File("shared");
  ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string target = folder + "/copy.img";
  CScanLauncher launcher(&items_);
  int asked = 0;
  launcher.chooseImageFile = [&](QWidget*, const QString&) {
    return ++asked == 1 ? QString::fromStdString(target) : QString();
  };
  {
    const ScopedDesktopHome noDesktopUser;
    BoxSeen refused;
    AnswerNextBox("okbtn", &refused);
    const ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
    EXPECT_EQ(refused.text, QString::fromStdString(TextWithLineOfItsOwn(Message("FolderWithoutUser"), folder, {})));
    EXPECT_TRUE(refused.text.split('\n').contains(QString::fromStdString(folder))) << refused.text.toStdString();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(outcome.closeCode, 0);  // no dialog ran
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  const ScopedVariable sudo("SUDO_UID", "65534");
  asked = 0;
  BoxSeen offer;
  AnswerNextBox("cancelbtn", &offer);
  ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  EXPECT_EQ(ReadFileBytes(target), disk_);
  struct stat st {};
  ASSERT_EQ(lstat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);

  // Replacing "its" image through a link of its own to root's folder: root's file stays, and
  // the copy, which may not make the image there, fails.
  const std::string roots = dir_.File("roots");
  ASSERT_EQ(mkdir(roots.c_str(), 0755), 0);
  WriteFileBytes(roots + "/old.img", {});  // empty: no image to offer afterwards
  const std::string link = folder + "/mine";
  ASSERT_EQ(symlink(roots.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  launcher.chooseImageFile = [&](QWidget*, const QString&) { return QString::fromStdString(link + "/old.img"); };
  BoxSeen failed;
  AnswerNextBox("okbtn", &failed);
  outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_ERROR);
  EXPECT_EQ(failed.text, MessageQ("MSG0217"));
  EXPECT_TRUE(std::filesystem::exists(roots + "/old.img"));

  // Through its link to another user's folder: refused, the folder on a line of its own, and
  // that user's image stays.
  const std::string others = dir_.File("others");
  ASSERT_EQ(mkdir(others.c_str(), 0700), 0);
  WriteFileBytes(others + "/old.img", {1});
  ASSERT_EQ(chown(others.c_str(), kUserWithoutAccount, kUserWithoutAccount), 0);
  const std::string toOthers = folder + "/theirs";
  ASSERT_EQ(symlink(others.c_str(), toOthers.c_str()), 0);
  ASSERT_EQ(lchown(toOthers.c_str(), 65534, 65534), 0);
  asked = 0;
  launcher.chooseImageFile = [&](QWidget*, const QString&) {
    return ++asked == 1 ? QString::fromStdString(toOthers + "/old.img") : QString();
  };
  BoxSeen twoUsers;
  AnswerNextBox("okbtn", &twoUsers);
  outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
  EXPECT_EQ(twoUsers.text, QString::fromStdString(TextWithLineOfItsOwn(Message("FolderOfTwoUsers"), toOthers, {})));
  EXPECT_TRUE(twoUsers.text.split('\n').contains(QString::fromStdString(toOthers))) << twoUsers.text.toStdString();
  EXPECT_EQ(outcome.closeCode, 0);
  EXPECT_EQ(ReadFileBytes(others + "/old.img"), std::vector<uint8_t>{1});
}

// As root, B's link to A's private folder in a folder of root's that B may change through a
// group A is in too, or through an ACL entry: the two users' box, and A's image stays.
TEST_F(ImageDialogTest, AsRootAGroupOrAclMembersLinkToAnotherMembersFolderGetsTheTwoUsersBox) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as another user needs root rights";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const TwoMembers members(dir_.File("accounts"));
  if (!members.ok()) GTEST_SKIP() << "no user database of the test's own (mount namespaces)";
  const ScopedVariable pkexec("PKEXEC_UID", std::to_string(kMemberA));
  const VictimFolder as(dir_.File("as"), {"old.img"}, kMemberA);
  CScanLauncher launcher(&items_);
  for (const std::string& link : members.LinksOfB(dir_.path(), as.path())) {
    int asked = 0;
    launcher.chooseImageFile = [&](QWidget*, const QString&) {
      return ++asked == 1 ? QString::fromStdString(link + "/old.img") : QString();
    };
    BoxSeen twoUsers;
    AnswerNextBox("okbtn", &twoUsers);
    const ImageOutcome outcome = launcher.CreateImage(nullptr, ImageSource{3, nullptr});
    EXPECT_EQ(twoUsers.text, QString::fromStdString(TextWithLineOfItsOwn(Message("FolderOfTwoUsers"), link, {})));
    EXPECT_EQ(outcome.closeCode, 0);
  }
  EXPECT_EQ(as.Changes(), "");
}

TEST(ImageTarget, FileSystemLimitsAndFreeSpaceDecideAsAUserExpects) {
  constexpr uint64_t GiB = 1ull << 30;
  struct Case {
    bool onSource;
    const char* fs;
    std::optional<uint64_t> freeBytes;
    uint64_t image;
    const char* refusal;
  } cases[] = {
      {false, "FAT32", std::nullopt, 4 * GiB + 1, "MSG0220"},
      {false, "FAT32", std::nullopt, 4 * GiB, "MSG0220"},  // FAT32 holds 4 GiB - 1 at most
      {false, "FAT32", std::nullopt, 3 * GiB, nullptr},
      {false, "FAT", std::nullopt, 2 * GiB + 1, "MSG0219"},
      {false, "FAT16", std::nullopt, 2 * GiB, "MSG0219"},
      {false, "FAT", std::nullopt, 2 * GiB - 1, nullptr},
      {false, "exFAT", std::nullopt, 64 * GiB, nullptr},
      {false, "EXT4", 10 * GiB, 10 * GiB, "MSG0221"},  // exactly as much free space is too little
      {false, "EXT4", 10 * GiB + 1, 10 * GiB, nullptr},
      {false, "", std::nullopt, 100 * GiB, nullptr},   // unknown facts never refuse
      {true, "EXT4", 100 * GiB, 1, "MSG0218"},
      {false, "FAT32", 1 * GiB, 5 * GiB, "MSG0220"},   // the first reason is the one told
  };
  for (const Case& c : cases) {
    ImageTargetFacts facts{c.onSource, c.fs, c.freeBytes};
    const char* refusal = ImageTargetRefusal(facts, c.image);
    EXPECT_STREQ(refusal, c.refusal) << c.fs << " " << c.image;
  }
}

TEST(ImageTarget, ThePartitionsProposedNameIsAPlainFileName) {
  SourceItem item;
  item.record = PartitionRecord();
  item.record->driveLetter = 5;
  item.record->totalBytes = 3ull << 20;
  std::strcpy(item.record->fileSystemName, "FAT32");
  EXPECT_EQ(ProposedImageName(ImageSource{-1, &item}), "5 (FAT32, 3.00 MB)");
  std::strcpy(item.record->fileSystemName, "../x/y");
  EXPECT_EQ(ProposedImageName(ImageSource{-1, &item}).find('/'), std::string::npos);
  item.record->driveLetter = 'E';
  std::strcpy(item.record->fileSystemName, "NTFS");
  EXPECT_EQ(ProposedImageName(ImageSource{-1, &item}), "E (NTFS, 3.00 MB)");
  // The size's "." would hide a missing extension from the save dialog: the proposal has it.
  EXPECT_EQ(ProposedImagePath("/home/ann", ImageSource{-1, &item}).toStdString(), "/home/ann/E (NTFS, 3.00 MB).img");
}

// ---- the pattern itself, over a worker that stands for a slow read ----

namespace {

// Reports until it is told to stop, then takes a while longer, as a read of a failing disk does:
// its 20th report waits for `asked` (the cancel confirmed), its last step for `slowStepSeen`.
class CSlowWorkWnd : public CProgressDialog {
 public:
  CSlowWorkWnd() : CProgressDialog("ScanWnd", "MSG0709", 350, 130) {}
  ~CSlowWorkWnd() override { StopWorker(); }
  QString GetSkinFile() const override { return QStringLiteral("xml/ScanProcessWnd.ui"); }
  std::atomic<int> reports{0};
  Latch asked, slowStepSeen;

 protected:
  int Work() override {
    while (CheckCancel() == 0) {
      if (++reports == 20) asked.Wait();
      RequestRefresh();
    }
    slowStepSeen.Wait();
    return DLG_RESULT_OK;
  }
  void Refresh() override {}
};

}  // namespace

TEST_F(ScanDialogTest, AfterACancelTheDialogWaitsForItsWorkerInItsOwnLoop) {
  CSlowWorkWnd dialog;
  dialog.CreatePopUp(nullptr, 350, 250);
  BoxSeen question;
  int ticksWhileStopping = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (dialog.IsStopping() && !dialog.WorkerDone() && ++ticksWhileStopping == 10)
      dialog.slowStepSeen.Open();
  });
  ticker.start(10);
  When([&] { return dialog.reports >= 20; }, [&] {
    AnswerNextBox("okbtn", &question);
    dialog.FindControl<QAbstractButton>("cancelbtn")->click();  // returns once answered
    dialog.asked.Open();
  });
  EXPECT_EQ(dialog.ShowPopUp(), DLG_RESULT_OK);
  EXPECT_EQ(question.count, 1);
  EXPECT_TRUE(dialog.CancelRequested());
  // The UI thread went on with its events all through the worker's last slow step.
  EXPECT_GE(ticksWhileStopping, 10);
}

namespace {

// A scan dialog whose worker makes one report with given figures, then waits to be closed
// (`closed`).
class COneReportScanWnd : public CScanProcessWnd {
 public:
  struct Figures {
    int32_t percent, scale, remaining;
    uint64_t done, total, found;
  } figures{};
  Latch closed;

 protected:
  int Work() override {
    OnScanProgress(this, figures.percent, figures.scale, figures.remaining, figures.done,
                   figures.total, figures.found, 0);
    closed.Wait();
    return DLG_RESULT_OK;
  }
};

}  // namespace

TEST_F(ScanDialogTest, TheLabelsShowTheEnginesFiguresAsTheUserReadsThem) {
  struct Case {
    COneReportScanWnd::Figures figures;
    int bar;
    std::string time;
    bool countsShown;
  } cases[] = {
      {{52, 90, 3725, 7340032, 15138816, 1284}, 46, Message("MSG0708") + "1 Hour 2 Min", true},
      {{110, 90, 59, 15138816, 15138816, 1300}, 99, Message("MSG0708") + "59 Sec", true},
      {{3, 100, -1, 10, 2000, 0}, 3, Message("MSG0705"), true},
      {{100, 100, 0, 0, 0, 0}, 100, Message("MSG0708") + "0 Sec", false},  // the final report
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    COneReportScanWnd dialog;
    dialog.figures = c.figures;
    dialog.CreatePopUp(nullptr, 350, 250);
    QString percent, time, sectors, files;
    bool sectorsVisible = true, filesVisible = true;
    When([&] { return dialog.FindControl<QProgressBar>("progress")->value() == c.bar; }, [&] {
      percent = dialog.FindControl<QLabel>("percent")->text();
      time = dialog.FindControl<QLabel>("time")->text();
      sectors = dialog.FindControl<QLabel>("sectors")->text();
      files = dialog.FindControl<QLabel>("totalfile")->text();
      sectorsVisible = dialog.FindControl<QLabel>("sectors")->isVisibleTo(&dialog);
      filesVisible = dialog.FindControl<QLabel>("totalfile")->isVisibleTo(&dialog);
      dialog.done(DLG_RESULT_CANCEL);  // a close from outside: the worker is told to stop
      dialog.closed.Open();
    });
    EXPECT_EQ(dialog.ShowPopUp(), DLG_RESULT_OK);  // the worker's own code
    EXPECT_EQ(percent.toStdString(), Message("MSG0704") + " " + std::to_string(c.bar) + "%");
    EXPECT_EQ(time.toStdString(), c.time);
    EXPECT_EQ(sectorsVisible, c.countsShown);
    EXPECT_EQ(filesVisible, c.countsShown);
    if (c.countsShown) {
      EXPECT_EQ(sectors.toStdString(), Message("MSG0706") + " " + std::to_string(c.figures.done) +
                                           " / " + std::to_string(c.figures.total));
      EXPECT_EQ(files.toStdString(), Message("MSG0707") + " " + std::to_string(c.figures.found));
    }
  }
}

// A deep scan of a large disk (a 64 GiB sparse image without a file system) shows how far it
// has come while it is still at its start, and soon how long it has left: the dialog's figures
// and the estimate arrive long before the sweep could end, and a cancel then stops it.
TEST_F(ScanDialogTest, AScanOfALargeDiskShowsItsProgressWhileStillAtItsStart) {
  const std::string path = dir_.File("large-disk.img");
  {
    std::ofstream(path, std::ios::binary).put('\0');
    std::filesystem::resize_file(path, 64ull << 30);
  }
  SourceItem* image = items_.AddImage(path);
  CScanLauncher launcher(&items_);
  BoxSeen question;
  QString firstFigures;
  bool scanStillRunning = false;
  CancelWhen([&](CScanProcessWnd* dialog) {
    auto* sectors = dialog->FindControl<QLabel>("sectors");
    const bool moved = dialog->FindControl<QProgressBar>("progress")->value() > 0 ||
                       !sectors->text().startsWith(MessageQ("MSG0706") + QStringLiteral(" 0 "));
    const bool figures = sectors->isVisibleTo(dialog) && sectors->text().startsWith(MessageQ("MSG0706"));
    const bool estimated = dialog->FindControl<QLabel>("time")->text().startsWith(MessageQ("MSG0708"));
    if (!figures || !moved || !estimated) return false;
    firstFigures = sectors->text();
    scanStillRunning = !dialog->WorkEnded();
    return true;
  }, &question);
  const ScanOutcome outcome = launcher.StartScan(nullptr, {image}, 1);  // deep
  EXPECT_EQ(outcome.closeCode, DLG_RESULT_OK);
  EXPECT_TRUE(scanStillRunning) << firstFigures.toStdString();
  EXPECT_TRUE(firstFigures.endsWith(QStringLiteral(" / ") + QString::number((64ull << 30) / 512)))
      << firstFigures.toStdString();
}
