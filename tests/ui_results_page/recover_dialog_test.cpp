// The recover dialog after its work has ended: it stays open for the user, and each way out
// closes it at once with its own code, without the cancel question.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QKeyEvent>
#include <QTest>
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
      // Still open a while later: the end of the work closes nothing.
      QTest::qWait(50);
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
