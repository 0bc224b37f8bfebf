#pragma once

#include <QApplication>

// The program's QApplication. An exception that escapes a window's event handler or slot
// (window methods throw a text naming themselves) stops at the event loop: it is reported on
// standard error and the program goes on.
class CRecoveryApplication : public QApplication {
  Q_OBJECT
 public:
  CRecoveryApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // The text of the exception being handled ("CPopUpWnd::Notify: ...").
  static QString CurrentExceptionText();
  // Inside a catch block: writes that text to standard error. Window code that Qt calls
  // (slots, queued calls) reports here, so that no exception unwinds through Qt's frames.
  static void ReportCurrentException();
};
