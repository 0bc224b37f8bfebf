#pragma once

#include <QObject>
#include <QString>

// One notification of a program control to its window: the lower-case type strings the windows
// dispatch on ("itemselect", "list_check_click", "checkboxselectchanged", "updatepage", "onhot",
// ...). Rows, header items and tree nodes are no widgets, so the notification names them itself.
struct ControlNotification {
  QString type;
  QObject* sender = nullptr;   // the control that sends it
  QString senderName;          // the control's object name, or the header item's / node's name
  qintptr wParam = 0;
  qintptr lParam = 0;
  int row = -1;                // the row or header item concerned, -1 for the control itself
  const void* node = nullptr;  // the tree node concerned (file tree), else null
};

Q_DECLARE_METATYPE(ControlNotification)
