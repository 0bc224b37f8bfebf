/*
 * Filters the events of one window and turns left presses into a resize or a move. A press is
 * tested against the resize border first and the caption band second, so the border wins where
 * they overlap. The platform normally carries out the move; if it cannot, OnPress() keeps the
 * pointer's offset and OnMove() follows the pointer until the button is up. Hover moves change
 * only the cursor.
 */
#include "ui/base/window_frame.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

// The window is both parent and watched object, so the frame is deleted along with it and needs no
// release of its own.
CWindowFrame::CWindowFrame(QWidget* window) : QObject(window), window_(window) {
  window_->installEventFilter(this);
}

void CWindowFrame::SetResizeBorder(int pixels) {
  resizeBorder_ = pixels;
  // Hover moves tell the pointer's shape over the border, also above child controls.
  window_->setAttribute(Qt::WA_Hover, pixels > 0);
}

void CWindowFrame::ShowResizeCursor(QPoint pos) {
  const Qt::Edges edges = ResizeEdgesAt(pos);
  const bool diagonalDown = edges == (Qt::TopEdge | Qt::LeftEdge) ||
                            edges == (Qt::BottomEdge | Qt::RightEdge);
  const bool diagonalUp = edges == (Qt::TopEdge | Qt::RightEdge) ||
                          edges == (Qt::BottomEdge | Qt::LeftEdge);
  // Corners come before the single edges: a corner also contains a left or right edge and would
  // otherwise get the horizontal cursor.
  if (diagonalDown) {
    window_->setCursor(Qt::SizeFDiagCursor);
  } else if (diagonalUp) {
    window_->setCursor(Qt::SizeBDiagCursor);
  } else if (edges & (Qt::LeftEdge | Qt::RightEdge)) {
    window_->setCursor(Qt::SizeHorCursor);
  } else if (edges & (Qt::TopEdge | Qt::BottomEdge)) {
    window_->setCursor(Qt::SizeVerCursor);
  } else {
    window_->unsetCursor();
  }
}

bool CWindowFrame::TakesClicks(const QWidget* control) {
  // Climbs from the control up to and including its window, so a plain label inside a button still
  // counts as the button. A null control, meaning bare background, gives false.
  for (const QWidget* w = control; w; w = w->isWindow() ? nullptr : w->parentWidget()) {
    if (w->property("takesClicks").toBool()) return true;
    if (qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLineEdit*>(w) ||
        qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
        qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSlider*>(w)) {
      return true;
    }
    // A label keeps its clicks only when its text can be selected by mouse or edited; other labels
    // let the window be dragged.
    const auto* label = qobject_cast<const QLabel*>(w);
    if (label && (label->textInteractionFlags() & (Qt::TextSelectableByMouse | Qt::TextEditable))) {
      return true;
    }
  }
  return false;
}

QMargins CWindowFrame::ParseCaption(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(','));
  // "0,0,100,30" gives those four insets; three parts, a word or a negative number give all zeros.
  if (parts.size() != 4) return {};
  int values[4];
  for (int i = 0; i < 4; ++i) {
    bool ok = false;
    values[i] = parts[i].trimmed().toInt(&ok);
    if (!ok || values[i] < 0) return {};
  }
  return QMargins(values[0], values[1], values[2], values[3]);
}

bool CWindowFrame::IsCaptionDragPoint(QPoint pos) const {
  // A QRect made from two points includes both, hence the "- 1" on the right and at the bottom. In
  // a window 400 wide, the caption 0,0,100,30 covers x 0 to 299 and y 0 to 29; a caption of zeros
  // has no height and contains no point.
  const QRect band(QPoint(caption_.left(), caption_.top()),
                   QPoint(window_->width() - 1 - caption_.right(), caption_.bottom() - 1));
  if (!band.contains(pos) || ResizeEdgesAt(pos) != Qt::Edges()) return false;
  return !TakesClicks(window_->childAt(pos));
}

Qt::Edges CWindowFrame::ResizeEdgesAt(QPoint pos) const {
  Qt::Edges edges;
  if (resizeBorder_ <= 0 || !window_->rect().contains(pos)) return edges;
  // With a border of 6 in a window 400 wide, x 0 to 5 is the left edge and 394 to 399 the right
  // one. The tests are independent, so a corner sets two flags.
  if (pos.x() < resizeBorder_) edges |= Qt::LeftEdge;
  if (pos.x() >= window_->width() - resizeBorder_) edges |= Qt::RightEdge;
  if (pos.y() < resizeBorder_) edges |= Qt::TopEdge;
  if (pos.y() >= window_->height() - resizeBorder_) edges |= Qt::BottomEdge;
  return edges;
}

bool CWindowFrame::OnPress(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return false;
  const QPoint pos = event->position().toPoint();
  // Null until the window has a native handle.
  QWindow* handle = window_->windowHandle();
  const Qt::Edges edges = ResizeEdgesAt(pos);
  if (edges != Qt::Edges()) {
    if (handle) handle->startSystemResize(edges);
    return true;
  }
  if (!IsCaptionDragPoint(pos)) return false;
  // Platforms without a system move (no window manager, offscreen) move the window by hand.
  if (!handle || !handle->startSystemMove()) {
    movingByHand_ = true;
    // The offset keeps the grabbed point under the pointer: a press at 500,300 on a window at
    // 450,290 stores 50,10, and a pointer at 520,310 then puts the window at 470,300.
    pressOffset_ = event->globalPosition().toPoint() - window_->pos();
  }
  return true;
}

bool CWindowFrame::OnMove(QMouseEvent* event) {
  if (!movingByHand_) return false;
  // The release may have gone elsewhere; a move without the left button ends the drag instead of
  // letting the window stick to the pointer.
  if (!(event->buttons() & Qt::LeftButton)) {
    movingByHand_ = false;
    return false;
  }
  window_->move(event->globalPosition().toPoint() - pressOffset_);
  return true;
}

bool CWindowFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return false;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      // True keeps the press from the window itself; false lets it be handled as usual.
      return OnPress(static_cast<QMouseEvent*>(event));
    case QEvent::MouseMove:
      return OnMove(static_cast<QMouseEvent*>(event));
    case QEvent::MouseButtonRelease:
      movingByHand_ = false;
      return false;
    case QEvent::HoverMove:
      if (resizeBorder_ > 0) ShowResizeCursor(static_cast<QHoverEvent*>(event)->position().toPoint());
      return false;
    default:
      return false;
  }
}
