#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <vector>

#include "ui/base/pop_up_wnd.h"
#include "ui/base/skin_contract.h"

// The kind chooses the layout (icon and buttons) and the title key of the section "Messages".
enum MessageBoxKind : int {
  MESSAGE_BOX_ERROR = 0,
  MESSAGE_BOX_CONFIRM = 1,
  MESSAGE_BOX_INFORMATION = 2,
  MESSAGE_BOX_WARNING = 3,
  MESSAGE_BOX_QUESTION = 4,
};

// The program's modal message box. Put one on the stack and call ShowMessage once:
//   CMessageBox box;
//   if (box.ShowMessage(MESSAGE_BOX_QUESTION, this, text, 350, 130) == DLG_RESULT_OK) ...
// It returns DLG_RESULT_OK for "okbtn" and DLG_RESULT_CANCEL for "cancelbtn", "closebtn" and
// Esc; callers take anything but DLG_RESULT_OK as no.
class CMessageBox : public CPopUpWnd {
  Q_OBJECT
 public:
  CMessageBox();
  QString GetWindowClassName() const override { return QStringLiteral("UIMessageBox"); }

  int ShowMessage(MessageBoxKind kind, QWidget* parent, const QString& text, int width,
                  int height);
  // Before ShowMessage: the box opens next to this window instead of over it (a question
  // about a progress dialog leaves its figures in sight).
  void PlaceBeside(QWidget* window) { beside_ = window; }
  // Where a box of `size` goes next to `window` (frame rectangles, global): below it, else
  // above, else right of it, else left, centred on it along the other axis; nothing when no
  // side has room on `screen`.
  static std::optional<QPoint> BesidePosition(const QRect& window, const QSize& size,
                                              const QRect& screen);

  // The same from any thread: a worker waits while the box runs on the UI thread. Such a box
  // always has a parent window; once that is gone, no box is shown and the answer is
  // DLG_RESULT_CANCEL.
  static int ShowMessageFromAnyThread(MessageBoxKind kind, QPointer<QWidget> parent,
                                      const QString& text, int width, int height);

  // Layout file and "Messages" title key of a kind; any unknown kind is an Error box.
  static QString SkinFileOf(MessageBoxKind kind);
  static const char* TitleKeyOf(MessageBoxKind kind);
  // The controls this window looks up in each of its layouts.
  static std::vector<SkinControl> SkinControls(MessageBoxKind kind);

 protected:
  void OnWindowInit() override;

 private:
  void WidenForWholeLines(const QString& text);

  QPointer<QWidget> beside_;
};
