#include <QMessageBox>
#include <QTimer>
#include <cstdio>

#include "ui/base/pop_up_wnd.h"
#include "ui/base/recovery_application.h"

// Opens a window whose layout is not in the skin bundle. Whatever box comes up is written to
// standard output ("caption|text|icon") and closed, so a test can read what a user would see
// and the exit code that follows.
int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  CRecoveryApplication app(argc, argv);
  QTimer watcher;
  QObject::connect(&watcher, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    std::printf("%s|%s|%d\n", box->windowTitle().toUtf8().constData(),
                box->text().toUtf8().constData(), static_cast<int>(box->icon()));
    std::fflush(stdout);
    box->accept();
  });
  watcher.start(10);
  CPopUpWnd window;
  window.SetSkinFile(QStringLiteral("NoSuchWindow.ui"));
  window.CreatePopUp(nullptr, 300, 200);
  return 0;
}
