/*
 * Shows one modal message box and returns the code of the button pressed. The kind picks a layout
 * and a title key from a single table; ShowMessage builds the window from that layout, sets the
 * texts, fits the width and then the height, moves the box beside another window if asked, and
 * runs it. Each step uses the size or controls left by the one before, so their order matters.
 */
#include "ui/base/message_box.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QThread>
#include <algorithm>

#include "ui/base/language_texts.h"
#include "ui/base/window_frame.h"

namespace {

struct KindInfo {
  const char* skinFile;
  const char* titleKey;
  bool hasCancel;
};

// The rows stand in the order of the MessageBoxKind values, because the value is the index:
// MESSAGE_BOX_WARNING is 3 and takes the fourth row. A new kind needs a row here and a higher
// bound in the range check.
const KindInfo& InfoOf(MessageBoxKind kind) {
  static const KindInfo kinds[] = {
      {"MessageBox_Error.ui", "MSG0401", false},
      {"MessageBox_Confirm.ui", "MSG0402", true},
      {"MessageBox_Information.ui", "MSG0403", false},
      {"MessageBox_Warning.ui", "MSG0405", false},
      {"MessageBox_Question.ui", "MSG0404", true},
  };
  const int index = static_cast<int>(kind);
  return (index >= 0 && index < 5) ? kinds[index] : kinds[MESSAGE_BOX_ERROR];
}

constexpr int kResizeBorder = 4;

}  // namespace

CMessageBox::CMessageBox() : CPopUpWnd(WindowOwnership::Creator) {}

QString CMessageBox::SkinFileOf(MessageBoxKind kind) {
  return QString::fromLatin1(InfoOf(kind).skinFile);
}

const char* CMessageBox::TitleKeyOf(MessageBoxKind kind) { return InfoOf(kind).titleKey; }

std::vector<SkinControl> CMessageBox::SkinControls(MessageBoxKind kind) {
  std::vector<SkinControl> controls = {{"title", "QLabel"},
                                       {"message", "QLabel"},
                                       {"closebtn", "QPushButton"},
                                       {"okbtn", "QPushButton"}};
  if (InfoOf(kind).hasCancel) controls.push_back({"cancelbtn", "QPushButton"});
  return controls;
}

// A path on a line of its own (or any line without a blank) would be broken where the word wrap
// finds a "/": the box grows to show it whole, within the screen.
void CMessageBox::WidenForWholeLines(const QString& text) {
  auto* message = qobject_cast<QLabel*>(FindControl("message"));
  if (message == nullptr || layout() == nullptr) return;
  message->ensurePolished();
  int longest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    // Other lines can wrap at their blanks and do not count. An empty line passes the test too,
    // but measures 0.
    if (line.startsWith(QLatin1Char('/')) || !line.contains(QLatin1Char(' ')))
      longest = std::max(longest, message->fontMetrics().horizontalAdvance(line));
  }
  // Without this the label could still have its width from before the texts were set.
  layout()->activate();
  const int shortBy = longest - message->contentsRect().width();
  if (shortBy <= 0) return;
  // With a longest line of 500, a label 420 wide and a box of 450, the box asks for 450 + 80 + 1 =
  // 531 pixels.
  int wanted = width() + shortBy + 1;
  if (const QScreen* shownOn = screen()) wanted = std::min(wanted, shownOn->availableGeometry().width());
  if (wanted > width()) resize(wanted, height());
}

int CMessageBox::ShowMessage(MessageBoxKind kind, QWidget* parent, const QString& text,
                             int width, int height) {
  SetSkinFile(SkinFileOf(kind));
  const QString title = QString::fromStdString(GetLanguageText("Messages", TitleKeyOf(kind)));
  CreatePopUp(parent, width, height);
  // Unlike the dialogs, the box may be enlarged by its border (down to the skin's minimum).
  setMinimumSize(SkinMinimumSize());
  // CreatePopUp fixed the size, so the maximum has to be lifted before the resizes below can
  // enlarge the box.
  setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  Frame()->SetResizeBorder(kResizeBorder);
  SetControlText(FindControl("title"), title);
  SetControlText(FindControl("message"), text);
  // Width comes before height, since the height of wrapped text depends on the width.
  WidenForWholeLines(text);
  resize(FittingSize(size()));  // a long text makes the box taller
  // Runs after the last resize because the position depends on the final size. With no room on any
  // side, the box stays where CreatePopUp centred it.
  if (beside_ && beside_->isVisible()) {
    const QScreen* screen = beside_->screen();
    if (const auto at = BesidePosition(beside_->window()->frameGeometry(), size(),
                                       screen ? screen->availableGeometry() : QRect()))
      move(*at);
  }
  return ShowPopUp();
}

std::optional<QPoint> CMessageBox::BesidePosition(const QRect& window, const QSize& size,
                                                  const QRect& screen) {
  constexpr int kGap = 8;
  const int x = window.x() + (window.width() - size.width()) / 2;
  const int y = window.y() + (window.height() - size.height()) / 2;
  // QRect::bottom() and right() name the last pixel inside, hence the + 1. A window at y 100 with
  // height 200 has bottom() 299, so the box starts at 308 and rows 300 to 307 stay free.
  const QPoint candidates[] = {
      {x, window.bottom() + 1 + kGap},
      {x, window.top() - kGap - size.height()},
      {window.right() + 1 + kGap, y},
      {window.left() - kGap - size.width(), y},
  };
  for (const QPoint& at : candidates) {
    // The whole box must fit. An empty screen rectangle contains nothing, so the result is then
    // nullopt.
    if (screen.contains(QRect(at, size))) return at;
  }
  return std::nullopt;
}

// After the title and the text: a "MessageBox" key naming either replaces it.
void CMessageBox::OnWindowInit() { ApplyLanguage("MessageBox"); }

int CMessageBox::ShowMessageFromAnyThread(MessageBoxKind kind, QPointer<QWidget> parent,
                                          const QString& text, int width, int height) {
  auto show = [&]() -> int {
    // Tested inside the lambda, so on the UI thread just before use: the parent may have gone
    // while the call was queued.
    if (!parent) return DLG_RESULT_CANCEL;
    CMessageBox box;
    return box.ShowMessage(kind, parent.data(), text, width, height);
  };
  // A blocking queued call to the caller's own thread would deadlock, so the UI thread shows the
  // box directly.
  if (QThread::currentThread() == qApp->thread()) return show();
  int result = DLG_RESULT_CANCEL;
  // The worker is held until the box has closed, which keeps the captured references valid.
  QMetaObject::invokeMethod(
      qApp, [&] { result = show(); }, Qt::BlockingQueuedConnection);
  return result;
}
