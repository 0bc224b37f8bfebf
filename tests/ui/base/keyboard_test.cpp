#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QTest>
#include <functional>
#include <memory>

#include "services/language_manager.h"
#include "ui/base/message_box.h"
#include "ui/controls/elided_text.h"
#include "ui/main/main_wnd.h"
#include "ui/preview/preview_wnd.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui_test_support.h"

namespace {

// The controls that Tab visits from the first focus on, in order, one round.
QStringList TabRound(QWidget* window) {
  QStringList names;
  QWidget* start = window->focusWidget();
  if (start == nullptr) return names;
  QWidget* current = start;
  do {
    names << current->objectName();
    QTest::keyClick(current, Qt::Key_Tab);
    current = window->focusWidget();
  } while (current != nullptr && current != start && names.size() < 400);
  return names;
}

struct KeyboardCase {
  const char* window;
  std::function<int()> show;  // shows the window modally, returns its result
  QStringList tabRound;       // from the first focus on
  Qt::Key key;                // pressed on the first focus
  int expected;
  std::function<bool(QWidget*)> ready = nullptr;  // waited for before the keys
};

int ShowBox(MessageBoxKind kind) {
  CMessageBox box;
  return box.ShowMessage(kind, nullptr, QStringLiteral("Do you want to stop the scan?"), 350, 130);
}

int ShowPreview() {
  auto data = std::make_unique<PreviewData>();
  SetRecordName(&data->currentRecord, "notes.txt");
  const char text[] = "plain text";
  std::copy(text, text + sizeof text - 1, data->rawBuffer.get());
  data->rawLength = sizeof text - 1;
  CPreviewWnd window(PreviewHost{}, std::move(data));
  window.CreatePopUp(nullptr, 600, 500);
  return window.ShowPopUp();
}

// The recover dialog over nothing to recover: its run ends at once and it waits for Finish.
int ShowRecoverDialog() {
  CRecoverProcessWnd dialog;
  dialog.SetTargetFolder(QDir::tempPath().toStdString());
  dialog.CreatePopUp(nullptr, 500, 220);
  return dialog.ShowPopUp();
}

bool FinishShown(QWidget* dialog) {
  return dialog->findChild<QAbstractButton*>(QStringLiteral("FinishBtn"))->isVisible();
}

}  // namespace

// Every dialog opens with the focus on its main button, Tab goes round its controls in reading
// order (the caption's buttons are for the mouse), Enter presses the focused button and Esc
// cancels.
TEST(Keyboard, TabGoesRoundInReadingOrderEnterPressesTheFocusedButtonEscCancels) {
  const QStringList okOnly{"okbtn"}, okCancel{"okbtn", "cancelbtn"};
  const KeyboardCase cases[] = {
      {"error box", [] { return ShowBox(MESSAGE_BOX_ERROR); }, okOnly, Qt::Key_Return, DLG_RESULT_OK},
      {"information box", [] { return ShowBox(MESSAGE_BOX_INFORMATION); }, okOnly, Qt::Key_Enter, DLG_RESULT_OK},
      {"warning box", [] { return ShowBox(MESSAGE_BOX_WARNING); }, okOnly, Qt::Key_Escape, DLG_RESULT_CANCEL},
      {"question box", [] { return ShowBox(MESSAGE_BOX_QUESTION); }, okCancel, Qt::Key_Return, DLG_RESULT_OK},
      {"confirm box", [] { return ShowBox(MESSAGE_BOX_CONFIRM); }, okCancel, Qt::Key_Escape, DLG_RESULT_CANCEL},
      {"preview", ShowPreview, {"RecoveryBtn", "CancelBtn", "PreviewEdit"}, Qt::Key_Escape, DLG_RESULT_CANCEL},
      // (Nothing was recovered: "Open Folder" is not offered.)
      {"recover dialog at its end", ShowRecoverDialog, {"FinishBtn", "DetailBtn"}, Qt::Key_Return,
       DLG_RESULT_OK, FinishShown},
  };
  for (const KeyboardCase& c : cases) {
    QStringList round;
    RunInModalLoop([&](QWidget* shown) {
      if (c.ready) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return c.ready(shown); }, 10000)) << c.window;
      }
      round = TabRound(shown);
      QTest::keyClick(shown->focusWidget() ? shown->focusWidget() : shown, c.key);
    });
    EXPECT_EQ(c.show(), c.expected) << c.window;
    EXPECT_EQ(round.join(' ').toStdString(), c.tabRound.join(' ').toStdString()) << c.window;
  }
}

// Tab from the last button of a box comes back to the first, and Enter then presses that one.
TEST(Keyboard, EnterPressesTheButtonTabMovedTo) {
  RunInModalLoop([](QWidget* shown) {
    QTest::keyClick(shown->focusWidget(), Qt::Key_Tab);
    QTest::keyClick(shown->focusWidget(), Qt::Key_Return);
  });
  EXPECT_EQ(ShowBox(MESSAGE_BOX_QUESTION), DLG_RESULT_CANCEL);
}

// A 300-character name in a one-line and in a word-wrapped label: shortened with "…" between
// whole characters to the label's width, never cut at its edge, whole in the tooltip; a wider
// label shows more of it and, once it fits, all of it without a tooltip.
TEST(Elision, ALongNameIsShortenedBetweenWholeCharactersAndWholeInTheTooltip) {
  // Letters with a combining mark, a character outside the BMP and CJK: cut points that a
  // careless cut would split.
  QString name;
  while (name.size() < 300) name += QStringLiteral("Fe\u0301rie \U0001F4F7 \u5199\u771F_");
  name = name.left(299) + QStringLiteral("g");
  const QString noSpaces = QString(name).replace(' ', '_');
  for (const bool wrap : {false, true}) {
    QWidget window;
    auto* label = new QLabel(&window);
    label->setWordWrap(wrap);
    label->setGeometry(0, 0, 240, wrap ? 200 : 20);
    window.resize(800, 220);
    window.show();
    SetElidedText(label, noSpaces);
    const QString shown = label->text();
    SCOPED_TRACE(wrap ? "word-wrapped" : "one line");
    EXPECT_EQ(label->toolTip(), noSpaces);
    EXPECT_EQ(ElidedLabelFullText(label), noSpaces);
    ASSERT_EQ(shown.count(QChar(0x2026)), 1) << shown.toStdString();
    EXPECT_LE(label->fontMetrics().horizontalAdvance(shown), label->contentsRect().width());
    // The kept head and tail are the name's own, ending and starting between whole characters.
    const qsizetype dots = shown.indexOf(QChar(0x2026));
    const QString head = shown.left(dots), tail = shown.mid(dots + 1);
    EXPECT_TRUE(noSpaces.startsWith(head) && noSpaces.endsWith(tail));
    EXPECT_FALSE(!head.isEmpty() && head.back().isHighSurrogate());
    EXPECT_FALSE(!tail.isEmpty() && (tail.front().isLowSurrogate() || tail.front() == QChar(0x0301)));
    EXPECT_EQ(TextsThatDoNotFit(&window), "");

    label->resize(label->width() + 200, label->height());
    EXPECT_GT(label->text().size(), shown.size()) << "a wider label shows more";
    label->resize(4000, label->height());
    EXPECT_EQ(label->text(), noSpaces);
    EXPECT_TRUE(label->toolTip().isEmpty());
  }
  // Words of a wrapped text keep their lines; only the one too long for a line is shortened.
  QWidget window;
  auto* label = new QLabel(&window);
  label->setWordWrap(true);
  label->setGeometry(0, 0, 240, 200);
  window.show();
  SetElidedText(label, QStringLiteral("Image file: ") + noSpaces);
  EXPECT_TRUE(label->text().startsWith(QStringLiteral("Image file: ")));
  EXPECT_EQ(label->toolTip(), QStringLiteral("Image file: ") + noSpaces);
}

// The main window with the shipped English texts, shown and initialised.
class KeyboardMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLanguageLookup([this](std::string_view section) { return english_.GetSection(section).GetEntries(); });
    window_ = std::make_unique<CMainWnd>();
    window_->Create();
    window_->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->IsInitialised(); }, 5000));
  }
  void TearDown() override {
    window_.reset();
    SetLanguageLookup({});
  }

  CLanguageManager english_{CORV_PROGRAM_DIR};
  std::unique_ptr<CMainWnd> window_;
};

// The main window reads from top to bottom on each step: the menu, the step tabs, the page's
// controls (Tab leaves a list instead of walking its cells), then the buttons below the page.
TEST_F(KeyboardMainWindow, TheMainWindowsTabOrderReadsEachStepFromTopToBottom) {
  {
    CMainWnd& window = *window_;
    if (window.focusWidget() == nullptr) QTest::keyClick(&window, Qt::Key_Tab);
    EXPECT_EQ(TabRound(&window).join(' ').toStdString(), "BtnAssist BtnDeepRecovery BtnCreateImageMode");
    window.FindControl<QAbstractButton>(QStringLiteral("BtnDeepRecovery"))->click();
    EXPECT_EQ(TabRound(&window).join(' ').toStdString(),
              "BtnAssist TabScan DiskList BtnPrev BtnLoadImage BtnAdvanceScan BtnScan");
    auto* types = window.FindControl<QAbstractButton>(QStringLiteral("BtnAdvanceScan"));
    types->setEnabled(true);  // as a chosen source enables it
    types->click();
    const QStringList round = TabRound(&window);
    EXPECT_EQ(round.mid(0, 3).join(' ').toStdString(), "BtnAssist TabScan FileTypeScroll");
    EXPECT_EQ(round.mid(round.size() - 2).join(' ').toStdString(), "BtnPrev BtnScan");
  }
}

// Outside a dialog the buttons pass Enter on: the main window presses the focused one, as
// Space does; Enter elsewhere and Esc do nothing there.
TEST_F(KeyboardMainWindow, EnterPressesTheFocusedButtonOfTheMainWindow) {
  {
    CMainWnd& window = *window_;
    ASSERT_EQ(window.CurrentPage(), kStartPage);
    window.setFocus();  // no button has the focus
    ASSERT_EQ(qobject_cast<QAbstractButton*>(window.focusWidget()), nullptr);
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.CurrentPage(), kStartPage);
    auto* deep = window.FindControl<QAbstractButton>(QStringLiteral("BtnDeepRecovery"));
    deep->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(window.focusWidget(), deep);
    QTest::keyClick(deep, Qt::Key_Return);
    EXPECT_EQ(window.CurrentPage(), kSourcePage);
    auto* back = window.FindControl<QAbstractButton>(QStringLiteral("BtnPrev"));
    back->setFocus(Qt::TabFocusReason);
    QTest::keyClick(back, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(window.CurrentPage(), kStartPage);
  }
}
