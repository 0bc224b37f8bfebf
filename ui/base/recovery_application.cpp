/*
 * Passes each event on to Qt inside a catch-all: notify() catches, ReportCurrentException() writes
 * the line, and the event then counts as not handled.
 */
#include "ui/base/recovery_application.h"

#include <cstdio>
#include <exception>
#include <string>

CRecoveryApplication::CRecoveryApplication(int& argc, char** argv) : QApplication(argc, argv) {}

QString CRecoveryApplication::CurrentExceptionText() {
  try {
    // Rethrows the exception in flight so the handlers below can sort it by type; with none in
    // flight a bare throw ends in std::terminate, so call this only from a catch block.
    throw;
  } catch (const char* text) {
    return QString::fromUtf8(text ? text : "");
  } catch (const std::string& text) {
    return QString::fromStdString(text);
  } catch (const std::exception& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return QStringLiteral("unknown exception");
  }
}

void CRecoveryApplication::ReportCurrentException() {
  const QByteArray text = CurrentExceptionText().toUtf8();
  std::fprintf(stderr, "corv-file-recovery: window error: %s\n", text.constData());
  std::fflush(stderr);
}

bool CRecoveryApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    ReportCurrentException();
    return false;
  }
}
