/*
 * Builds a frameless modal dialog from a skin layout, runs it and turns what its controls do into
 * notifications. CreatePopUp has to come before ShowPopUp, because it loads the controls, connects
 * them and fixes the size. Clicks, toggles and the controls' own signals then pass through
 * DispatchNotify, which reports exceptions, to the virtual Notify and from there to OnWindowInit
 * or OnClick. The ways to close meet in Close, which calls done on the UI thread or queues it from
 * another.
 */
#include "ui/base/pop_up_wnd.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>
#include <stdexcept>
#include <string>

#include "ui/base/language_texts.h"
#include "ui/base/recovery_application.h"
#include "ui/base/skin_loader.h"
#include "ui/base/window_frame.h"

namespace {

bool OnUiThread() { return QThread::currentThread() == qApp->thread(); }

void CentreOver(QWidget* window, const QWidget* parent) {
  QRect area;
  if (parent && parent->isVisible()) {
    area = parent->window()->frameGeometry();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  }
  // Aligns the two centres; `area` stays invalid when there is neither a visible parent nor a
  // screen, and the window is then not moved.
  if (area.isValid()) window->move(area.center() - window->rect().center());
}

}  // namespace

void CDialogCloser::Close(int code) const {
  // The lambda gets its own guarded pointer, so this closer may be gone when it runs. The call is
  // addressed to qApp rather than the dialog, and the pointer is tested on the UI thread, where
  // the dialog is deleted.
  QPointer<QDialog> dialog = dialog_;
  QMetaObject::invokeMethod(
      qApp, [dialog, code] { if (dialog) dialog->done(code); }, Qt::QueuedConnection);
}

CPopUpWnd::CPopUpWnd(WindowOwnership ownership) : ownership_(ownership) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
}

CPopUpWnd::~CPopUpWnd() = default;

void CPopUpWnd::SetSkinFile(const QString& name) { skinFile_ = QStringLiteral("xml/") + name; }

void CPopUpWnd::BuildFromSkin() {
  QString error;
  QWidget* root = LoadSkinLayout(GetSkinFile(), this, &error);
  if (!root) FailLoadResource(error);
  // Both sizes are read before the layout takes over `root` and can resize it.
  skinSize_ = root->size();
  skinMinimumSize_ = root->minimumSize();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(root);
  setStyleSheet(SkinStyleSheet());
  frame_ = new CWindowFrame(this);
  frame_->SetCaption(CWindowFrame::ParseCaption(root->property("caption").toString()));
  // Comes last, when all controls of the skin exist.
  RouteNotifications(root);
}

// Works only while an exception is being handled, since the reason is read from the current one.
// The class name comes from the runtime meta-object, so a Q_OBJECT subclass appears under its own
// name.
void ThrowWindowMethodFailure(const QObject* window, const char* method) {
  const QString reason = CRecoveryApplication::CurrentExceptionText();
  throw std::runtime_error(std::string(window->metaObject()->className()) + "::" + method +
                           ": " + reason.toStdString());
}

// The creator's size, but never below the skin's minimum nor so small that the controls (a
// long wrapped message) are cut.
QSize CPopUpWnd::FittingSize(QSize wanted) {
  // Applies the style sheet first; its fonts and margins decide the sizes measured below.
  ensurePolished();
  // Texts set since the last layout pass are not in the cached sizes of the controls'
  // containers yet.
  for (QWidget* control : findChildren<QWidget*>()) {
    control->ensurePolished();
    control->updateGeometry();
  }
  for (QLayout* nested : findChildren<QLayout*>()) nested->invalidate();
  // Example: 350x130 wanted with a minimum of 300x150 gives 350x150; if the texts need a height of
  // 190 at width 350, the result is 350x190. The width is settled first and not changed by the
  // height step.
  QSize size = wanted.expandedTo(skinMinimumSize_).expandedTo(layout()->totalMinimumSize());
  if (layout()->hasHeightForWidth()) {
    size.setHeight(std::max(size.height(), layout()->totalHeightForWidth(size.width())));
  }
  return size;
}

void CPopUpWnd::CreatePopUp(QWidget* parent, int width, int height) {
  parentWindow_ = parent;
  if (parent) {
    setParent(parent, windowFlags());  // setParent resets the flags; they are given again
  }
  setObjectName(GetWindowClassName());
  setWindowTitle(QString());
  // FittingSize needs the layout and the skin minimum that this call sets, and centring needs the
  // final size.
  BuildFromSkin();
  setFixedSize(FittingSize(QSize(width, height)));
  CentreOver(this, parent);
}

// The button Enter presses when the window opens: the primary one of the button bar, else its
// first one.
QAbstractButton* CPopUpWnd::MainButton() const {
  const auto* bar = FindControl(QStringLiteral("ButtonBar"));
  if (bar == nullptr) return nullptr;
  QAbstractButton* first = nullptr;
  for (QAbstractButton* button : bar->findChildren<QAbstractButton*>()) {
    // isVisibleTo asks whether the button would show along with the window. Plain isVisible would
    // be false here, because the window is not open yet.
    if (!button->isVisibleTo(this) || !button->isEnabled() || button->focusPolicy() == Qt::NoFocus) continue;
    if (button->property("role").toString() == QLatin1String("primary")) return button;
    if (first == nullptr) first = button;
  }
  return first;
}

void CPopUpWnd::FocusMainButton() {
  if (QAbstractButton* button = MainButton()) button->setFocus(Qt::OtherFocusReason);
}

int CPopUpWnd::ShowPopUp() {
  FocusMainButton();
  // Queued before exec, so it is delivered by the modal loop itself. A direct call would run
  // OnWindowInit before the window is shown, and a close from there would come before the run it
  // should end.
  QMetaObject::invokeMethod(
      this, [this] { DispatchNotify(QStringLiteral("windowinit"), this); }, Qt::QueuedConnection);
  const int code = exec();
  // Deletion is left to the event loop because this object's own method is still running.
  if (IsSelfOwned()) deleteLater();
  return code;
}

void CPopUpWnd::DeleteSelf() {
  if (!IsSelfOwned()) delete this;
}

void CPopUpWnd::ApplyLanguage(std::string_view section) {
  for (const auto& [key, text] : GetLanguageSection(section)) {
    if (QWidget* control = FindControl(QString::fromStdString(key))) {
      SetControlText(control, QString::fromStdString(text));
    }
  }
}

bool CPopUpWnd::SetControlText(QWidget* control, const QString& text) {
  if (!control) return false;
  // The first writable property wins. Labels, buttons and line edits have "text", multi-line
  // editors "plainText", and group boxes "title".
  for (const char* property : {"text", "plainText", "title"}) {
    const int index = control->metaObject()->indexOfProperty(property);
    if (index >= 0 && control->metaObject()->property(index).isWritable()) {
      return control->setProperty(property, text);
    }
  }
  return false;
}

void CPopUpWnd::Close(int code) {
  if (OnUiThread()) {
    done(code);
  } else {
    Closer().Close(code);
  }
}

// Covers the descendants of `root`, not `root` itself. Qt::UniqueConnection makes a second call
// over the same controls harmless: a click is still reported once. It needs member functions as
// slots, so lambdas cannot take their place.
void CPopUpWnd::RouteNotifications(QWidget* root) {
  for (QWidget* control : root->findChildren<QWidget*>()) {
    if (auto* button = qobject_cast<QAbstractButton*>(control)) {
      // QDialog would otherwise let Enter press an auto-default button; here keyPressEvent alone
      // decides that.
      if (auto* push = qobject_cast<QPushButton*>(button)) push->setAutoDefault(false);
      connect(button, &QAbstractButton::clicked, this, &CPopUpWnd::OnControlClicked,
              Qt::UniqueConnection);
      if (button->isCheckable()) {
        connect(button, &QAbstractButton::toggled, this, &CPopUpWnd::OnControlToggled,
                Qt::UniqueConnection);
      }
    }
    // The signal is looked up by its text, so the control's class need not be known here, but the
    // signature must match exactly.
    if (control->metaObject()->indexOfSignal("notify(QString)") >= 0) {
      connect(control, SIGNAL(notify(QString)), this, SLOT(OnControlNotified(QString)),
              Qt::UniqueConnection);
    }
  }
}

// Exceptions stop here, because they must not travel through Qt's event loop.
void CPopUpWnd::DispatchNotify(const QString& type, QObject* sender) {
  try {
    Notify(type, sender);
  } catch (...) {
    CRecoveryApplication::ReportCurrentException();
  }
}

void CPopUpWnd::OnControlClicked() { DispatchNotify(QStringLiteral("click"), sender()); }

// Also sent when code changes the checked state. A user's click on a checkable button sends
// "selectchanged" first and "click" after it.
void CPopUpWnd::OnControlToggled(bool) { DispatchNotify(QStringLiteral("selectchanged"), sender()); }

void CPopUpWnd::OnControlNotified(const QString& type) { DispatchNotify(type, sender()); }

// Other types, "selectchanged" among them, have no effect here; a subclass that wants them
// overrides Notify.
void CPopUpWnd::Notify(const QString& type, QObject* sender) {
  try {
    if (type == QLatin1String("windowinit")) {
      OnWindowInit();
    } else if (type == QLatin1String("click")) {
      OnClick(sender);
    }
  } catch (...) {
    ThrowWindowMethodFailure(this, "Notify");
  }
}

void CPopUpWnd::OnClick(QObject* sender) {
  const QString name = sender ? sender->objectName() : QString();
  if (name == QLatin1String("closebtn") || name == QLatin1String("cancelbtn")) {
    Close(DLG_RESULT_CANCEL);
  } else if (name == QLatin1String("okbtn")) {
    Close(DLG_RESULT_OK);
  }
}

bool CPopUpWnd::MessageHandler(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape) return false;
  Close(DLG_RESULT_CANCEL);
  return true;
}

// QDialog::keyPressEvent is not called, which keeps its own handling of Enter and Esc out.
void CPopUpWnd::keyPressEvent(QKeyEvent* event) {
  if (MessageHandler(event)) return;
  // Enter belongs to the focused control; the window itself never closes on it, and Esc
  // closes only through MessageHandler.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (!enter) {
    event->ignore();
    return;
  }
  if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) button->click();
  event->accept();
}

// The window manager's close (Alt+F4) is a cancel, never QDialog's 0.
void CPopUpWnd::reject() { Close(DLG_RESULT_CANCEL); }
