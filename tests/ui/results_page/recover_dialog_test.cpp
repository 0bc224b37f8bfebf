// The recover dialog after its work has ended: it stays open for the user, and each way out
// closes it at once with its own code, without the cancel question.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "test_support.h"
#include "ui/base/dialog_result.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui_test_support.h"

namespace {

QAbstractButton* Button(QWidget* modal, const char* name) {
  return modal->findChild<QAbstractButton*>(QString::fromLatin1(name));
}

struct WayOut {
  const char* name;
  std::function<void(QWidget* modal)> close;
  int code;
};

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

// "Open Folder" hands the folder to the desktop's opener; where none is installed, or it finds
// no file manager, a box says where the files are.
TEST(RecoverDialogTest, OpenFolderSaysWhereTheFilesAreWhenNoFileManagerShowsThem) {
  ScratchDir bin;
  const std::string said = bin.File("said");
  const auto script = [&](const std::string& name, const std::string& body) {
    const std::string path = bin.File(name);
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  };
  struct Case {
    const char* what;
    std::string opener;
    bool box;
  };
  const Case cases[] = {
      {"no opener installed", bin.File("missing-opener"), true},
      {"the opener finds no file manager", script("none", "echo 'no method available' >&2; exit 3"), true},
      {"a file manager shows it", script("shows", "printf '%s' \"$1\" > '" + said + "'"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir target;
    CRecoverProcessWnd recover;
    recover.SetRecords({FoundFileRecord{}});
    recover.SetTargetFolder(target.path());
    recover.SetEngineLookup([](uint16_t) { return nullptr; });
    recover.FolderOpener().opener = c.opener;
    recover.CreatePopUp(nullptr, 500, 220);
    QString shown;
    RunInModalLoop([&](QWidget* modal) {
      auto* finish = Button(modal, "FinishBtn");
      ASSERT_TRUE(QTest::qWaitFor([&] { return finish->isVisible(); }, 10000));
      if (c.box) {
        RunInModalLoop([&](QWidget* box) {
          shown = box->findChild<QLabel*>(QStringLiteral("message"))->text();
          static_cast<QDialog*>(box)->done(DLG_RESULT_OK);
        }, "CMessageBox");
      }
      Button(modal, "OpenBtn")->click();
      if (c.box) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.isEmpty(); }, 5000));
      } else {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !recover.FolderOpener().Watching(); }, 5000));
        EXPECT_EQ(QApplication::activeModalWidget(), modal);
      }
      finish->click();
    });
    recover.ShowPopUp();
    if (c.box) {
      EXPECT_TRUE(shown.endsWith(QString::fromStdString("\n" + target.path()))) << shown.toStdString();
    } else {
      std::ifstream in(said);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), target.path());
    }
  }
}
