/*
 * Runs pop-up windows through their modal life and checks close codes, start-up, caption dragging,
 * sizes, ownership, language texts and the handling of exceptions. Most tests get a window from
 * MakeDialog and pass an action to RunAndDo, which lets it act on the window while ShowPopUp runs
 * the modal loop. The action has to bring about the close, since the test waits in ShowPopUp until
 * then. The skin file is set before CreatePopUp throughout, as the controls come from it.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <atomic>
#include <thread>

#include "ui/base/pop_up_wnd.h"
#include "ui/base/window_frame.h"
#include "ui_test_support.h"

namespace {

// A dialog with okbtn, cancelbtn and closebtn, a caption label "title" and a text "message".
const QString kDialogLayout = QStringLiteral("MessageBox_Confirm.ui");

// Records what the base tells a subclass.
class CRecordingWnd : public CPopUpWnd {
 public:
  // A count and not a flag, so that a second call would show as 2.
  int windowInits = 0;
  bool initWhileShown = false;
  bool controlsBuiltAtInit = false;
  QStringList clicks;

 protected:
  void OnWindowInit() override {
    ++windowInits;
    initWhileShown = isVisible();
    // Looked up during the call itself: finding the button proves that the controls were built
    // before this hook ran.
    controlsBuiltAtInit = FindControl<QPushButton>("okbtn") != nullptr;
  }
  void OnClick(QObject* sender) override {
    // The name is stored before the base handles the click, which may close the window, and as a
    // copy that can be read after the run.
    clicks << sender->objectName();
    CPopUpWnd::OnClick(sender);
  }
};

// The dialog has no parent and the default ownership, so the unique_ptr alone decides when it is
// deleted.
std::unique_ptr<CRecordingWnd> MakeDialog() {
  auto dialog = std::make_unique<CRecordingWnd>();
  dialog->SetSkinFile(kDialogLayout);
  dialog->CreatePopUp(nullptr, 360, 170);
  return dialog;
}

// The action is handed over first because ShowPopUp does not return before the window is closed.
// The result is the window's close code.
int RunAndDo(CPopUpWnd& dialog, std::function<void(QWidget*)> action) {
  RunInModalLoop(std::move(action));
  return dialog.ShowPopUp();
}

}  // namespace

TEST(PopUpWnd, CloseCodesOfButtonsKeysAndWindowClose) {
  struct Case {
    const char* what;
    std::function<void(QWidget*)> action;
    int expected;
  };
  // Only the OK button and an explicit Close may give another code; cancelbtn, closebtn, Esc and
  // closing the window must all read as cancel.
  const Case cases[] = {
      {"okbtn", [](QWidget* w) { w->findChild<QPushButton*>("okbtn")->click(); }, DLG_RESULT_OK},
      {"cancelbtn", [](QWidget* w) { w->findChild<QPushButton*>("cancelbtn")->click(); },
       DLG_RESULT_CANCEL},
      {"closebtn", [](QWidget* w) { w->findChild<QPushButton*>("closebtn")->click(); },
       DLG_RESULT_CANCEL},
      {"Esc", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, DLG_RESULT_CANCEL},
      {"window close", [](QWidget* w) { w->close(); }, DLG_RESULT_CANCEL},
      {"Close(3)", [](QWidget* w) { static_cast<CPopUpWnd*>(w)->Close(DLG_RESULT_ERROR); },
       DLG_RESULT_ERROR},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so that no close code is left over from the case before.
    auto dialog = MakeDialog();
    EXPECT_EQ(RunAndDo(*dialog, c.action), c.expected) << c.what;
  }
}

TEST(PopUpWnd, EnterGoesToTheFocusedControlAndNeverClosesByItself) {
  auto dialog = MakeDialog();
  const int code = RunAndDo(*dialog, [](QWidget* w) {
    w->findChild<QLabel*>("message")->setFocus();
    // The key goes to the window itself while no button has the focus. A plain QDialog would click
    // its default button here; this window has to stay open.
    QTest::keyClick(w, Qt::Key_Return);
    EXPECT_TRUE(w->isVisible()) << "Enter without a focused button closed the window";
    w->findChild<QPushButton*>("cancelbtn")->setFocus();
    QTest::keyClick(w->findChild<QPushButton*>("cancelbtn"), Qt::Key_Return);
  });
  EXPECT_EQ(code, DLG_RESULT_CANCEL);
  // A single entry shows that the first Enter clicked nothing, not even the OK button.
  EXPECT_EQ(dialog->clicks, QStringList{"cancelbtn"});
}

TEST(PopUpWnd, WindowInitComesOnceInsideTheModalRunWithTheControlsBuilt) {
  auto dialog = MakeDialog();
  RunAndDo(*dialog, [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
  EXPECT_EQ(dialog->windowInits, 1);
  // Would be false if the hook already ran from CreatePopUp, before the window is shown.
  EXPECT_TRUE(dialog->initWhileShown);
  EXPECT_TRUE(dialog->controlsBuiltAtInit);
}

TEST(PopUpWnd, CaptionBandDragsExceptOverButtonsOptionsAndTexts) {
  auto dialog = MakeDialog();
  // Shown without a modal run, so that the layout has placed the controls before their positions
  // are read.
  dialog->show();
  const CWindowFrame* frame = dialog->Frame();
  // The last margin is the height of the band measured from the top edge, so the point at y 30
  // tested below lies inside it.
  ASSERT_EQ(frame->Caption(), QMargins(0, 0, 0, 36));
  // Gives a control's centre in window coordinates, which is what IsCaptionDragPoint takes.
  auto centreOf = [&](const char* name) {
    QWidget* control = dialog->findChild<QWidget*>(name);
    return control->mapTo(dialog.get(), control->rect().center());
  };
  EXPECT_TRUE(frame->IsCaptionDragPoint(centreOf("title"))) << "label in the band";
  EXPECT_TRUE(frame->IsCaptionDragPoint(QPoint(150, 30))) << "empty band";
  EXPECT_FALSE(frame->IsCaptionDragPoint(centreOf("closebtn"))) << "button in the band";
  EXPECT_FALSE(frame->IsCaptionDragPoint(centreOf("message"))) << "below the band";

  // Options, texts and program controls marked as taking clicks keep them, whatever their
  // class is called.
  QRadioButton option;
  QLabel selectable;
  selectable.setTextInteractionFlags(Qt::TextSelectableByMouse);
  QLabel plain;
  QWidget marked;
  marked.setProperty("takesClicks", true);
  EXPECT_TRUE(CWindowFrame::TakesClicks(&option));
  EXPECT_TRUE(CWindowFrame::TakesClicks(&selectable));
  EXPECT_TRUE(CWindowFrame::TakesClicks(&marked));
  EXPECT_FALSE(CWindowFrame::TakesClicks(&plain));

  // Offscreen has no system move, so the window follows the pointer by hand.
  QWidget* title = dialog->findChild<QWidget*>("title");
  const QPoint before = dialog->pos();
  QTest::mousePress(title, Qt::LeftButton, {}, QPoint(5, 5));
  // Built by hand to say that no button changed (NoButton) while the left one is held down. The
  // pointer goes from (5, 5) to (35, 25) in the title, so the window has to follow by (30, 20).
  QMouseEvent move(QEvent::MouseMove, QPointF(35, 25), title->mapToGlobal(QPointF(35, 25)),
                   Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(title, &move);
  // The title has moved along by now, so the same local point lies a further (30, 20) away on the
  // screen. The distance checked next stays (30, 20) only if the release itself moves nothing.
  QTest::mouseRelease(title, Qt::LeftButton, {}, QPoint(35, 25));
  EXPECT_EQ(dialog->pos() - before, QPoint(30, 20));

  // A press on a button clicks it and does not move the window.
  const QPoint still = dialog->pos();
  QTest::mouseClick(dialog->findChild<QPushButton*>("okbtn"), Qt::LeftButton);
  EXPECT_EQ(dialog->pos(), still);
}

TEST(PopUpWnd, DialogsCannotBeResizedAndKeepTheSkinMinimum) {
  auto dialog = std::make_unique<CPopUpWnd>();
  dialog->SetSkinFile(kDialogLayout);
  dialog->CreatePopUp(nullptr, 100, 50);  // below the skin's 300 x 150
  // Equal minimum and maximum sizes are what stops the window system from resizing the dialog.
  EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
  EXPECT_GE(dialog->width(), 300);
  EXPECT_GE(dialog->height(), 150);
  // One pixel inside two opposite corners, where a resizable frame would report edges to drag.
  EXPECT_EQ(dialog->Frame()->ResizeEdgesAt(QPoint(1, 1)), Qt::Edges());
  EXPECT_EQ(dialog->Frame()->ResizeEdgesAt(QPoint(dialog->width() - 1, dialog->height() - 1)),
            Qt::Edges());
}

TEST(PopUpWnd, OneOwnershipRule) {
  // Self-owned: gone after its modal run; DeleteSelf on it is harmless.
  QPointer<CPopUpWnd> selfOwned = new CPopUpWnd(WindowOwnership::Self);
  selfOwned->SetSkinFile(QStringLiteral("LikeItWnd.ui"));
  selfOwned->CreatePopUp(nullptr, 520, 230);
  RunInModalLoop([](QWidget* w) { w->findChild<QPushButton*>("okbtn")->click(); });
  EXPECT_EQ(selfOwned->ShowPopUp(), DLG_RESULT_OK);
  selfOwned->DeleteSelf();
  // No event loop is running here, so the pending deferred deletion is carried out by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(selfOwned.isNull());

  // Creator-owned: lives on after the run, so the creator can read it, until DeleteSelf.
  QPointer<CRecordingWnd> owned = MakeDialog().release();
  RunAndDo(*owned, [](QWidget* w) { w->findChild<QPushButton*>("okbtn")->click(); });
  // The same flush as above, to show that the run left no deletion pending for a window its
  // creator owns.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(owned.isNull());
  EXPECT_EQ(owned->clicks, QStringList{"okbtn"});
  owned->DeleteSelf();
  // Nothing is flushed after DeleteSelf, so a creator-owned window has to be destroyed within the
  // call.
  EXPECT_TRUE(owned.isNull());
}

TEST(PopUpWnd, CloseFromAWorkerIsQueuedAndHarmlessOnceTheWindowIsGone) {
  auto dialog = MakeDialog();
  std::thread worker;
  std::atomic<bool> closedOnUiThread{false};
  QObject::connect(dialog.get(), &QDialog::finished, dialog.get(), [&] {
    closedOnUiThread = QThread::currentThread() == qApp->thread();
  });
  const int code = RunAndDo(*dialog, [&](QWidget*) {
    worker = std::thread([&] { dialog->Close(DLG_RESULT_ERROR); });
  });
  // Joined after the run, so the modal loop is free to handle the queued close, and before the
  // reset below, so the worker is done with the dialog by then.
  worker.join();
  EXPECT_EQ(code, DLG_RESULT_ERROR);
  EXPECT_TRUE(closedOnUiThread);

  // The worker's close arrives after the creator deleted the dialog: nothing happens.
  CDialogCloser closer = dialog->Closer();
  dialog.reset();
  std::thread late([closer] { closer.Close(DLG_RESULT_OK); });
  late.join();
  // A close that the late thread had queued would be delivered here.
  QCoreApplication::processEvents();
  SUCCEED();
}

TEST(PopUpWnd, ApplyLanguageSetsTextsByControlName) {
  // "NoSuchControl" is a key with no control behind it, which has to be passed over.
  ScopedLanguageTable texts({{"TestWnd", {{"okbtn", "Yes"}, {"title", "Hello"}, {"NoSuchControl", "x"}}},
                             {"OtherWnd", {{"BtnScan", "Scan"}, {"TxtMainInfo", "Info"}}},
                             {"EmptyWnd", {}}});
  auto dialog = MakeDialog();
  auto* ok = dialog->FindControl<QPushButton>("okbtn");
  auto* cancel = dialog->FindControl<QPushButton>("cancelbtn");
  auto* title = dialog->FindControl<QLabel>("title");
  const QString cancelBefore = cancel->text();

  // The empty and the foreign section come first, while the buttons still carry the skin's texts;
  // after "TestWnd" these checks could not hold.
  dialog->ApplyLanguage("EmptyWnd");
  EXPECT_EQ(ok->text(), QStringLiteral("OK")) << "an empty section keeps the skin's texts";
  dialog->ApplyLanguage("OtherWnd");
  EXPECT_EQ(ok->text(), QStringLiteral("OK")) << "another window's keys change nothing here";
  EXPECT_EQ(dialog->FindControl("BtnScan"), nullptr);

  dialog->ApplyLanguage("TestWnd");
  EXPECT_EQ(ok->text(), QStringLiteral("Yes"));
  EXPECT_EQ(title->text(), QStringLiteral("Hello"));
  EXPECT_EQ(cancel->text(), cancelBefore) << "a control without a key keeps its text";
}

namespace {

// Throws a plain string, not a std::exception, so the handler must cope with that as well.
// Q_OBJECT makes className() return CThrowingWnd, the name that the expected report starts with,
// and is why the .moc file is included at the end.
class CThrowingWnd : public CPopUpWnd {
  Q_OBJECT
 protected:
  void OnClick(QObject* sender) override {
    if (sender->objectName() == QLatin1String("okbtn")) throw "CThrowingWnd::OnClick";
    CPopUpWnd::OnClick(sender);
  }
};

}  // namespace

TEST(PopUpWnd, AnExceptionOfAWindowMethodIsReportedAndTheProgramGoesOn) {
  CThrowingWnd dialog;
  dialog.SetSkinFile(kDialogLayout);
  dialog.CreatePopUp(nullptr, 360, 170);
  testing::internal::CaptureStderr();
  const int code = RunAndDo(dialog, [](QWidget* w) {
    // This click throws and must leave the window open; the next one closes it, which shows that
    // the modal loop survived.
    QTest::mouseClick(w->findChild<QPushButton*>("okbtn"), Qt::LeftButton);
    EXPECT_TRUE(w->isVisible());
    QTest::mouseClick(w->findChild<QPushButton*>("cancelbtn"), Qt::LeftButton);
  });
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, DLG_RESULT_CANCEL);
  EXPECT_NE(errors.find("CThrowingWnd::Notify: CThrowingWnd::OnClick"), std::string::npos)
      << errors;
}

TEST(PopUpWnd, AMissingLayoutShowsLoadResourceErrorAndEndsWithExitCode1) {
  QProcess helper;
  // Runs in a process of its own because the error ends the program, which would take the test run
  // with it.
  helper.start(QStringLiteral(CORV_LOAD_ERROR_HELPER), {});
  ASSERT_TRUE(helper.waitForFinished(30000));
  // exitCode means something only after a normal exit, so a crash is ruled out first.
  EXPECT_EQ(helper.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(helper.exitCode(), 1);
  // The helper prints what was shown as three fields parted by bars, the last being the number of
  // the message box icon.
  const QString shown = QString::fromUtf8(helper.readAllStandardOutput()).trimmed();
  EXPECT_EQ(shown, QStringLiteral("Application|Load Resource Error|%1")
                       .arg(static_cast<int>(QMessageBox::Critical)));
}

namespace {

// Anything that throws out of an event handler stops at the event loop.
class CThrowingObject : public QObject {
 public:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) throw std::runtime_error("CThrowingObject::event");
    return QObject::event(e);
  }
};

}  // namespace

TEST(PopUpWnd, AnExceptionFromAnyEventHandlerStopsAtTheEventLoop) {
  CThrowingObject object;
  testing::internal::CaptureStderr();
  // The event queue takes ownership of the posted event. The next line delivers it at once, so the
  // throw happens while stderr is captured.
  QCoreApplication::postEvent(&object, new QEvent(QEvent::User));
  QCoreApplication::sendPostedEvents(&object, QEvent::User);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("window error: CThrowingObject::event"), std::string::npos) << errors;
}

#include "window_base_test.moc"
