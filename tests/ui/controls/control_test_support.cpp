#include "control_test_support.h"

#include "tests/test_support.h"

// Made before main: Qt's runtime folder of each controls test is a folder of its own.
static const ScopedUserFolders kUserFolders;

int NotificationLog::Count(const QString& type) const {
  int count = 0;
  for (const auto& n : entries) count += n.type == type;
  return count;
}

const ControlNotification* NotificationLog::Last(const QString& type) const {
  for (auto it = entries.rbegin(); it != entries.rend(); ++it)
    if (it->type == type) return &*it;
  return nullptr;
}

QStringList SplitScript(const QString& script) {
  QStringList out;
  for (const QString& part : script.split(';', Qt::SkipEmptyParts)) out << part.trimmed();
  return out;
}
