/*
 * Turns pointer enter and leave events into a hot flag, a repaint and a notification, all skipped
 * while the button is disabled.
 */
#include "ui/controls/hover_button.h"

#include <QEnterEvent>

CButtonExUI::CButtonExUI(QWidget* parent) : QPushButton(parent) {}

void CButtonExUI::SetHot(bool hot, const QString& type, qintptr lParam) {
  if (!isEnabled()) return;  // a disabled button neither changes its look nor reports
  hot_ = hot;
  update();
  ControlNotification n;
  n.type = type;
  n.sender = this;
  n.senderName = objectName();
  n.lParam = lParam;
  emit notified(n);
}

void CButtonExUI::enterEvent(QEnterEvent* e) {
  const QPoint p = e->position().toPoint();
  // Packs x into the low and y into the high 16 bits: (5, 3) gives 3 * 65536 + 5 = 196613.
  SetHot(true, QStringLiteral("onhot"), (p.x() & 0xFFFF) | (qintptr(p.y() & 0xFFFF) << 16));
  if (isEnabled()) QPushButton::enterEvent(e);
}

void CButtonExUI::leaveEvent(QEvent* e) {
  SetHot(false, QStringLiteral("offhot"), 0);
  if (isEnabled()) QPushButton::leaveEvent(e);
}
