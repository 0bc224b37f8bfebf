#pragma once

#include <QObject>
#include <QStringList>
#include <vector>

#include "ui/controls/control_notification.h"

// Records the notifications of one control.
class NotificationLog : public QObject {
  Q_OBJECT
 public:
  template <typename Control>
  explicit NotificationLog(Control* control) {
    connect(control, &Control::notified, this, &NotificationLog::Record);
  }
  int Count(const QString& type) const;
  const ControlNotification* Last(const QString& type) const;
  void Clear() { entries.clear(); }
  std::vector<ControlNotification> entries;

 public slots:
  void Record(const ControlNotification& n) { entries.push_back(n); }
};

// "a; b; c" into its trimmed parts.
QStringList SplitScript(const QString& script);
