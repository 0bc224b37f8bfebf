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

  // The text reported for the exception being handled ("CPopUpWnd::OnClick", "...").
  static QString CurrentExceptionText();
};
