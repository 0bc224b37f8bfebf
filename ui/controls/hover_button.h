#pragma once

#include <QPushButton>

#include "ui/controls/control_notification.h"

// A button that reports the pointer entering ("onhot") and leaving ("offhot") it, while it is
// enabled.
class CButtonExUI : public QPushButton {
  Q_OBJECT
 public:
  explicit CButtonExUI(QWidget* parent = nullptr);
  bool IsHot() const { return hot_; }

 signals:
  void notified(const ControlNotification& notification);

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;

 private:
  void SetHot(bool hot, const QString& type, qintptr lParam);
  bool hot_ = false;
};
