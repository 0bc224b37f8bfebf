#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <QString>
#include <string_view>

#include "ui/base/dialog_result.h"

class CWindowFrame;
class QAbstractButton;
class QKeyEvent;

// Inside a catch block of a window method: throws in its place the text "<class>::<method>:
// <reason>", which the event loop reports (CRecoveryApplication).
[[noreturn]] void ThrowWindowMethodFailure(const QObject* window, const char* method);

// Who frees a window object. A window made by a creator that reads its members after the
// modal run (every dialog subclass, the message box) is freed by that creator with DeleteSelf
// or by scope; a window nobody keeps (a static information window) frees itself when its
// modal run ends, and DeleteSelf on it does nothing.
enum class WindowOwnership { Creator, Self };

// Closes a dialog from any thread. The close runs later on the UI thread, in order with the
// dialog's other events, and does nothing once the dialog is gone. Take it on the UI thread
// (CPopUpWnd::Closer) and hand it to the worker.
class CDialogCloser {
 public:
  CDialogCloser() = default;
  explicit CDialogCloser(QDialog* dialog) : dialog_(dialog) {}
  void Close(int code) const;

 private:
  QPointer<QDialog> dialog_;
};

// Base of the program's modal dialogs: the layout comes from the skin bundle, the window is
// frameless and dragged by its caption band, Esc closes it with DLG_RESULT_CANCEL, Enter goes
// to the focused control, and every button reports to one Notify(type, sender).
//
// Dialog life: new the dialog, fill its members, CreatePopUp, ShowPopUp (the dialog receives
// "windowinit" inside the modal run and starts its work there), then DeleteSelf.
class CPopUpWnd : public QDialog {
  Q_OBJECT
 public:
  explicit CPopUpWnd(WindowOwnership ownership = WindowOwnership::Creator);
  ~CPopUpWnd() override;

  virtual QString GetWindowClassName() const { return QStringLiteral("UIPopUpWnd"); }

  // The layout becomes "xml/" + name of the skin bundle.
  void SetSkinFile(const QString& name);
  virtual QString GetSkinFile() const { return skinFile_; }

  // Builds the controls from the skin over `parent` (none: a window of its own), sizes the
  // window (never below the skin's minimum) and centres it over the parent. A missing layout
  // ends the program with the "Load Resource Error" box and exit code 1.
  void CreatePopUp(QWidget* parent, int width, int height);
  // Runs the window modally; returns its DialogResult.
  int ShowPopUp();
  // Frees a creator-owned window; a self-owned one frees itself.
  void DeleteSelf();

  // For each key of the section, in key order, the control of that name (if the window has
  // one) takes the key's text; keys that name no control are skipped.
  void ApplyLanguage(std::string_view section);

  // Ends the modal run with `code`. From a worker thread the close is queued to the UI thread.
  void Close(int code);
  CDialogCloser Closer() { return CDialogCloser(this); }

  template <class T = QWidget>
  T* FindControl(const QString& name) const {
    return findChild<T*>(name);
  }
  // Sets the text of a label, button, edit or text box; false when it is none of them.
  static bool SetControlText(QWidget* control, const QString& text);

  // The skin's own size and minimum size ("size" and "mininfo" of the layout).
  QSize SkinSize() const { return skinSize_; }
  QSize SkinMinimumSize() const { return skinMinimumSize_; }
  CWindowFrame* Frame() const { return frame_; }
  bool IsSelfOwned() const { return ownership_ == WindowOwnership::Self; }

  // Routes the notifications of controls added after the layout was built. A control of the
  // program reports its own notifications through a signal `notify(QString type)`.
  void RouteNotifications(QWidget* root);

 protected:
  // Every notification of the window: "windowinit" once the modal run has started, "click",
  // "selectchanged", and the program controls' own types.
  virtual void Notify(const QString& type, QObject* sender);
  virtual void OnWindowInit() {}
  // "closebtn" and "cancelbtn" close with DLG_RESULT_CANCEL, "okbtn" with DLG_RESULT_OK.
  virtual void OnClick(QObject* sender);
  // Sees every key that reaches the window first; true when it took the key. Esc closes with
  // DLG_RESULT_CANCEL; a progress dialog that must not close on Esc answers false for it.
  virtual bool MessageHandler(QKeyEvent* event);

  // Puts the focus on the button bar's primary button (else its first one), where Enter goes.
  void FocusMainButton();

  // `wanted`, but never below the skin's minimum nor so small that a control is cut.
  QSize FittingSize(QSize wanted);

  void keyPressEvent(QKeyEvent* event) override;
  void reject() override;

 private slots:
  void OnControlClicked();
  void OnControlToggled(bool checked);
  void OnControlNotified(const QString& type);

 private:
  void BuildFromSkin();
  QAbstractButton* MainButton() const;
  void DispatchNotify(const QString& type, QObject* sender);

  WindowOwnership ownership_;
  QString skinFile_;
  QPointer<QWidget> parentWindow_;
  CWindowFrame* frame_ = nullptr;
  QSize skinSize_;
  QSize skinMinimumSize_;
};
