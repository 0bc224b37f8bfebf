/*
 * Drives real message boxes through their modal loop and checks layout, texts, buttons, results,
 * placement and threading. ShowMessage blocks until the box is answered, so a test first hands
 * RunInModalLoop a callback, then opens the box; the callback receives the shown widget, copies
 * what it needs into locals of the test and ends the box by a click or a key. Assertions on those
 * copies follow once the blocking call has returned. For a box over a dialog the same pattern is
 * nested inside the dialog's own callback. The language lookup is shared state outside the boxes,
 * so tests that set it by hand reset it at their end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <optional>
#include <thread>

#include "services/language_manager.h"
#include "ui/app/process_lifetime.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/base/window_frame.h"
#include "ui_test_support.h"

namespace {

// Maps the message keys to five distinct titles, so a box that looks up the wrong key shows up as
// a wrong title.
ScopedLanguageTable::Table Texts() {
  return {{"Messages",
           {{"MSG0401", "Error"}, {"MSG0402", "Confirm"}, {"MSG0403", "Information"},
            {"MSG0404", "Question"}, {"MSG0405", "Warning"}}}};
}

// Searches by object name and gives null when the layout has no such button. LookAt relies on that
// null to detect a missing cancel button; callers that click need a button that exists.
QPushButton* Button(QWidget* w, const char* name) { return w->findChild<QPushButton*>(name); }

// Values copied out while the box is open, so that they can be compared after its loop has ended.
struct Seen {
  QString title, message, icon;
  bool hasCancel = false;
  QString windowClass;
};

// Needs a layout with labels named "title" and "message", since both are dereferenced unchecked;
// only the cancel button may be absent.
Seen LookAt(QWidget* w) {
  Seen seen;
  seen.title = w->findChild<QLabel*>("title")->text();
  seen.message = w->findChild<QLabel*>("message")->text();
  seen.hasCancel = Button(w, "cancelbtn") != nullptr;
  seen.windowClass = w->objectName();
  return seen;
}

}  // namespace

TEST(MessageBox, EachKindHasItsLayoutTitleAndButtons) {
  ScopedLanguageTable texts(Texts());
  struct Case {
    // An int rather than the enum, so that the table can also hold 7, which is cast to
    // MessageBoxKind below and has to fall back to the Error layout and title.
    int kind;
    const char* layout;
    const char* title;
    bool hasCancel;
  };
  const Case cases[] = {
      {MESSAGE_BOX_ERROR, "MessageBox_Error.ui", "Error", false},
      {MESSAGE_BOX_CONFIRM, "MessageBox_Confirm.ui", "Confirm", true},
      {MESSAGE_BOX_INFORMATION, "MessageBox_Information.ui", "Information", false},
      {MESSAGE_BOX_WARNING, "MessageBox_Warning.ui", "Warning", false},
      {MESSAGE_BOX_QUESTION, "MessageBox_Question.ui", "Question", true},
      {7, "MessageBox_Error.ui", "Error", false},  // any other kind is an Error box
  };
  for (const Case& c : cases) {
    const auto kind = static_cast<MessageBoxKind>(c.kind);
    EXPECT_EQ(CMessageBox::SkinFileOf(kind), QString::fromLatin1(c.layout)) << c.kind;
    Seen seen;
    CMessageBox box;
    // Has to come before ShowMessage, which returns only after the click in this callback. The
    // look comes before the click because the click ends the box.
    RunInModalLoop([&](QWidget* w) {
      seen = LookAt(w);
      Button(w, "okbtn")->click();
    });
    EXPECT_EQ(box.ShowMessage(kind, nullptr, QStringLiteral("Text %1").arg(c.kind), 300, 130),
              DLG_RESULT_OK);
    // SkinFileOf gives the bare file name, while the box that was shown reports it with the "xml/"
    // folder in front.
    EXPECT_EQ(box.GetSkinFile(), QStringLiteral("xml/") + QString::fromLatin1(c.layout));
    EXPECT_EQ(seen.title, QString::fromLatin1(c.title)) << c.kind;
    EXPECT_EQ(seen.message, QStringLiteral("Text %1").arg(c.kind));
    EXPECT_EQ(seen.hasCancel, c.hasCancel) << c.kind;
    EXPECT_EQ(seen.windowClass, QStringLiteral("UIMessageBox"));
  }
}

// The question box is used because it has both an OK and a cancel button; closing it by the
// caption button or Esc must count as a refusal, just like No.
TEST(MessageBox, OnlyOkSaysYes) {
  struct Case {
    const char* what;
    std::function<void(QWidget*)> action;
    int expected;
  };
  const Case cases[] = {
      {"okbtn", [](QWidget* w) { Button(w, "okbtn")->click(); }, DLG_RESULT_OK},
      {"cancelbtn", [](QWidget* w) { Button(w, "cancelbtn")->click(); }, DLG_RESULT_CANCEL},
      {"closebtn", [](QWidget* w) { Button(w, "closebtn")->click(); }, DLG_RESULT_CANCEL},
      {"Esc", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, DLG_RESULT_CANCEL},
      {"Enter on the focused No", [](QWidget* w) {
         // The focus has to move first: a box that took Return as OK wherever the focus is would
         // answer DLG_RESULT_OK here and fail the case.
         Button(w, "cancelbtn")->setFocus();
         QTest::keyClick(Button(w, "cancelbtn"), Qt::Key_Return);
       }, DLG_RESULT_CANCEL},
  };
  for (const Case& c : cases) {
    CMessageBox box;
    RunInModalLoop(c.action);
    EXPECT_EQ(box.ShowMessage(MESSAGE_BOX_QUESTION, nullptr, QStringLiteral("Stop?"), 350, 130),
              c.expected)
        << c.what;
  }
}

TEST(MessageBox, TheMessageBoxSectionNamesTheButtonsAndMayReplaceTheTitle) {
  // Two titles compete here: "Question" under the message key and "Asked" in the MessageBox
  // section. The section's entry must win, and its other keys match the buttons' object names.
  ScopedLanguageTable texts({{"Messages", {{"MSG0404", "Question"}}},
                             {"MessageBox", {{"okbtn", "Yes"}, {"cancelbtn", "No thanks"},
                                             {"title", "Asked"}}}});
  Seen seen;
  QString ok, cancel;
  CMessageBox box;
  RunInModalLoop([&](QWidget* w) {
    seen = LookAt(w);
    ok = Button(w, "okbtn")->text();
    cancel = Button(w, "cancelbtn")->text();
    Button(w, "okbtn")->click();
  });
  box.ShowMessage(MESSAGE_BOX_QUESTION, nullptr, QStringLiteral("Go on?"), 350, 150);
  EXPECT_EQ(ok, QStringLiteral("Yes"));
  EXPECT_EQ(cancel, QStringLiteral("No thanks"));
  EXPECT_EQ(seen.title, QStringLiteral("Asked"));
}

TEST(MessageBox, AMissingTitleKeyGivesAnEmptyTitle) {
  // With no entries at all, the title must stay empty rather than show the key or a built-in word.
  ScopedLanguageTable texts({});
  Seen seen;
  CMessageBox box;
  RunInModalLoop([&](QWidget* w) {
    seen = LookAt(w);
    QTest::keyClick(w, Qt::Key_Escape);
  });
  box.ShowMessage(MESSAGE_BOX_WARNING, nullptr, QStringLiteral("Careful"), 300, 130);
  EXPECT_EQ(seen.title, QString());
}

TEST(MessageBox, TextIsShownAsItIsAndNeverCut) {
  // A found file's name may look like markup; a long text makes the box taller.
  const QString markup = QStringLiteral("<b>photo</b>.jpg");
  // Eight copies of a 59-character sentence, 472 characters in all, which need several lines at a
  // width of 300.
  const QString longText = QString(QStringLiteral("The recovery folder lies on a drive that is "
                                                  "being scanned. "))
                               .repeated(8);
  for (const QString& text : {markup, longText}) {
    CMessageBox box;
    RunInModalLoop([&](QWidget* w) {
      auto* message = w->findChild<QLabel*>("message");
      // With rich text detection the markup name would appear as a bold "photo" followed by
      // ".jpg", hiding part of the real file name.
      EXPECT_EQ(message->textFormat(), Qt::PlainText);
      // For a wrapped label heightForWidth is the height its text needs at the current width, so a
      // smaller label would lose its last lines.
      EXPECT_GE(message->height(), message->heightForWidth(message->width()));
      Button(w, "okbtn")->click();
    });
    box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr, text, 300, 130);
    EXPECT_GE(box.height(), 130);
  }
}

TEST(MessageBox, TheBoxMayBeEnlargedByItsBorder) {
  CMessageBox box;
  RunInModalLoop([&](QWidget* w) {
    auto* frame = static_cast<CMessageBox*>(w)->Frame();
    // Two pixels in from the corner still counts as the border: at 300 by 130 that is the point
    // (298, 128), which must yield both edges, while the centre (150, 65) yields none.
    EXPECT_EQ(frame->ResizeEdgesAt(QPoint(w->width() - 2, w->height() - 2)),
              Qt::RightEdge | Qt::BottomEdge);
    EXPECT_EQ(frame->ResizeEdgesAt(QPoint(w->width() / 2, w->height() / 2)), Qt::Edges());
    // The size passed to ShowMessage is also the lower limit for resizing.
    EXPECT_EQ(w->minimumSize(), QSize(300, 130));
    QHoverEvent corner(QEvent::HoverMove, QPointF(w->width() - 1, w->height() - 1),
                       w->mapToGlobal(QPointF(w->width() - 1, w->height() - 1)), QPointF(0, 0));
    // sendEvent delivers the hover at once without moving the real pointer, so the cursor shape
    // can be read on the next line.
    QApplication::sendEvent(w, &corner);
    EXPECT_EQ(w->cursor().shape(), Qt::SizeFDiagCursor);
    Button(w, "okbtn")->click();
  });
  box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr, QStringLiteral("Done."), 300, 130);
}

TEST(MessageBox, ABoxOverADialogIsModalOverThatDialog) {
  CPopUpWnd dialog;
  dialog.SetSkinFile(QStringLiteral("ScanProcessWnd.ui"));
  dialog.CreatePopUp(nullptr, 350, 250);
  int answer = 0;
  QWidget* boxParent = nullptr;
  QWidget* activeModal = nullptr;
  // Runs inside the dialog's loop. It arms the inner callback first, then blocks in the box's
  // nested loop, and closes the dialog only after the answer is in; without that Close, ShowPopUp
  // would not return.
  RunInModalLoop([&](QWidget* d) {
    RunInModalLoop([&](QWidget* box) {
      boxParent = box->parentWidget();
      // Read while the box is still open, because the active modal widget changes as soon as it
      // closes.
      activeModal = QApplication::activeModalWidget();
      Button(box, "okbtn")->click();
    });
    CMessageBox box;
    answer = box.ShowMessage(MESSAGE_BOX_QUESTION, d, QStringLiteral("Stop the scan?"), 350, 130);
    static_cast<CPopUpWnd*>(d)->Close(DLG_RESULT_OK);
  });
  EXPECT_EQ(dialog.ShowPopUp(), DLG_RESULT_OK);
  EXPECT_EQ(answer, DLG_RESULT_OK);
  EXPECT_EQ(boxParent, &dialog);
  EXPECT_NE(activeModal, &dialog);
}

// A question about a progress dialog opens next to it, so that the figures it asks about stay
// in sight: below, else above, else beside; over it only when no side has room.
TEST(MessageBox, ABoxPlacedBesideADialogLeavesItUncovered) {
  const QRect screen(0, 0, 1024, 768);
  const QSize box(350, 150);
  // The expected points keep a gap of 8 pixels. Below: 259 + 250 + 8 = 517, and 517 + 150 = 667
  // fits in 768. From y = 500 the box would end at 908, so it goes above: 500 - 8 - 150 = 342. The
  // tall dialog leaves neither, so x = 100 + 350 + 8 = 458 with the box centred at y = 100 + (600
  // - 150) / 2 = 325. At x = 600 the right side would end at 1308, past 1024, so it goes left: 600
  // - 8 - 350 = 242.
  struct Case {
    const char* name;
    QRect dialog;
    std::optional<QPoint> expected;
  } cases[] = {
      {"room below", QRect(337, 259, 350, 250), QPoint(337, 517)},
      {"at the bottom: above", QRect(337, 500, 350, 250), QPoint(337, 342)},
      {"tall: right of it", QRect(100, 100, 350, 600), QPoint(458, 325)},
      {"tall, at the right: left of it", QRect(600, 100, 350, 600), QPoint(242, 325)},
      {"no side has room", QRect(0, 0, 1024, 768), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto at = CMessageBox::BesidePosition(c.dialog, box, screen);
    EXPECT_EQ(at, c.expected);
    if (at) {
      // Checked apart from the exact points: whatever position is returned must clear the dialog
      // and lie wholly on the screen.
      EXPECT_FALSE(QRect(*at, box).intersects(c.dialog));
      EXPECT_TRUE(screen.contains(QRect(*at, box)));
    }
  }

  // The real box over a shown dialog.
  CPopUpWnd dialog;
  dialog.SetSkinFile(QStringLiteral("ScanProcessWnd.ui"));
  dialog.CreatePopUp(nullptr, 350, 250);
  QRect boxAt, dialogAt;
  RunInModalLoop([&](QWidget* d) {
    RunInModalLoop([&](QWidget* shown) {
      // Both rectangles are taken while box and dialog are shown, and include any window frame,
      // which must not overlap either.
      boxAt = shown->frameGeometry();
      dialogAt = d->frameGeometry();
      Button(shown, "cancelbtn")->click();
    });
    CMessageBox question;
    // Must precede ShowMessage, which shows the box and does not return until it is answered.
    question.PlaceBeside(d);
    question.ShowMessage(MESSAGE_BOX_QUESTION, d, QStringLiteral("Stop the scan?"), 350, 130);
    static_cast<CPopUpWnd*>(d)->Close(DLG_RESULT_OK);
  });
  dialog.ShowPopUp();
  // A default QRect is invalid and intersects nothing, so without this check the next one would
  // pass even if the callback had never run.
  ASSERT_TRUE(boxAt.isValid());
  EXPECT_FALSE(boxAt.intersects(dialogAt)) << boxAt.y() << " " << dialogAt.y();
}

TEST(MessageBox, AWorkerAsksOnTheUiThreadAndGetsNoBoxOnceItsParentIsGone) {
  CPopUpWnd dialog;
  dialog.SetSkinFile(QStringLiteral("ScanProcessWnd.ui"));
  dialog.CreatePopUp(nullptr, 350, 250);
  int answer = 0;
  bool boxOnUiThread = false;
  // Declared outside the callback so that the thread can outlive it and be joined after the dialog
  // has closed.
  std::thread worker;
  RunInModalLoop([&](QWidget* d) {
    RunInModalLoop([&](QWidget* box) {
      // Checks both the thread the box belongs to and the thread this code runs on, as the request
      // came from the worker.
      boxOnUiThread = box->thread() == qApp->thread() && QThread::currentThread() == qApp->thread();
      Button(box, "okbtn")->click();
    });
    QPointer<QWidget> parent = d;
    // The callback only starts the thread and returns. Joining here would block the dialog's loop,
    // which has to show the box the worker is waiting for.
    worker = std::thread([&, parent] {
      answer = CMessageBox::ShowMessageFromAnyThread(MESSAGE_BOX_QUESTION, parent,
                                                     QStringLiteral("Resume?"), 350, 150);
      static_cast<CPopUpWnd*>(parent.data())->Close(DLG_RESULT_OK);
    });
  });
  EXPECT_EQ(dialog.ShowPopUp(), DLG_RESULT_OK);
  // Joined before answer is read, so the worker's write is complete and visible here.
  worker.join();
  EXPECT_EQ(answer, DLG_RESULT_OK);
  EXPECT_TRUE(boxOnUiThread);

  // QPointer turns null by itself when the widget is destroyed at the end of the block below,
  // which leaves the worker a parent that no longer exists.
  QPointer<QWidget> gone;
  {
    QWidget parent;
    gone = &parent;
  }
  int late = 0;
  // The blocking call needs the UI thread's loop running while the worker waits.
  std::thread lateWorker([&] {
    late = CMessageBox::ShowMessageFromAnyThread(MESSAGE_BOX_QUESTION, gone, QStringLiteral("?"),
                                                 350, 150);
  });
  while (late == 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  lateWorker.join();
  EXPECT_EQ(late, DLG_RESULT_CANCEL);
}

TEST(MessageBox, TakesItsTitlesAndButtonTextsFromTheShippedLanguageFile) {
  // The lookup below captures this object by reference, so it has to live until the lookup is
  // reset at the end of the test.
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  SetLanguageLookup(
      [&shipped](std::string_view section) { return shipped.GetSection(section).GetEntries(); });
  // Walks the enum as integers, so the kinds from MESSAGE_BOX_ERROR to MESSAGE_BOX_QUESTION must
  // stay consecutive; a new kind outside that range would not be covered.
  for (int kind = MESSAGE_BOX_ERROR; kind <= MESSAGE_BOX_QUESTION; ++kind) {
    const auto k = static_cast<MessageBoxKind>(kind);
    Seen seen;
    QString ok;
    CMessageBox box;
    RunInModalLoop([&](QWidget* w) {
      seen = LookAt(w);
      ok = Button(w, "okbtn")->text();
      Button(w, "okbtn")->click();
    });
    box.ShowMessage(k, nullptr, QStringLiteral("Text"), 300, 150);
    EXPECT_EQ(seen.title.toStdString(), shipped.GetMessageText(CMessageBox::TitleKeyOf(k)));
    // The comparison above would also hold if both sides were empty, so a title missing from the
    // language file is caught here.
    EXPECT_FALSE(seen.title.isEmpty()) << kind;
    EXPECT_EQ(ok.toStdString(), shipped.GetSection("MessageBox").Get("okbtn"));
  }
  // Drops the lambda before the manager it refers to goes out of scope; later lookups would
  // otherwise read a destroyed object.
  SetLanguageLookup({});
}

// The box of a start that cannot tell whether another user runs the program: the shipped text
// and the built-in one both put the path on a line of its own, which the box shows unbroken.
TEST(MessageBox, TheUnsureInstanceBoxPutsThePathOnALineOfItsOwn) {
  // Contains no space, so a wrapped label has no word gap to break it at and the whole path has to
  // fit one line of the 450-wide box.
  const std::string path = "/run/lock/Corvanta_File_Recovery_2013_For_Windows.lock";
  CLanguageManager shipped{std::string(CORV_PROGRAM_DIR)};
  for (const bool withLanguage : {true, false}) {
    SCOPED_TRACE(withLanguage);
    if (withLanguage)
      SetLanguageLookup(
          [&shipped](std::string_view section) { return shipped.GetSection(section).GetEntries(); });
    else
      SetLanguageLookup([](std::string_view) { return LanguageTexts{}; });
    const QString text = QString::fromStdString(UnsureInstanceText(path));
    const QStringList lines = text.split(QLatin1Char('\n'));
    // An ASSERT because lines[1] and lines[2] are indexed below: text before the path, the path
    // itself, text after it.
    ASSERT_EQ(lines.size(), 3) << text.toStdString();
    EXPECT_EQ(lines[1].toStdString(), path);
    // The path's own "/lock/" and ".lock" do not trip this, as neither is followed by " file";
    // only the wording around the path is tested.
    EXPECT_FALSE(text.contains(QStringLiteral("lock file"), Qt::CaseInsensitive)) << text.toStdString();
    EXPECT_TRUE(lines[2].contains(QStringLiteral("starts all the same"))) << text.toStdString();
    CMessageBox box;
    RunInModalLoop([&](QWidget* w) {
      auto* message = w->findChild<QLabel*>("message");
      EXPECT_LE(message->fontMetrics().horizontalAdvance(lines[1]), message->contentsRect().width());
      EXPECT_EQ(TextsThatDoNotFit(w), "");
      // One picture is enough: both rounds would write the same file name, so only the one with
      // the shipped text saves it.
      if (withLanguage) {
        // The folder is created first because saving an image does not create missing directories.
        QDir().mkpath(QStringLiteral(CORV_GALLERY_DIR));
        EXPECT_TRUE(w->grab().save(QStringLiteral(CORV_GALLERY_DIR "/MessageBox_instance_unsure.png")));
      }
      Button(w, "okbtn")->click();
    });
    box.ShowMessage(MESSAGE_BOX_WARNING, nullptr, text, 450, 150);
  }
  SetLanguageLookup({});
}
