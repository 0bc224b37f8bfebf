#include <QIcon>
#include <QTimer>
#include <QWidget>

#include "ui/base/message_box.h"
#include "ui/base/recovery_application.h"
#include "ui/base/skin_loader.h"

namespace {

const char kMainWindowTitle[] = "Corvanta File Recovery (Commercial)";

}  // namespace

// Until the main window exists, the program opens an empty frame and its message box.
int main(int argc, char** argv) {
  CRecoveryApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("corv-file-recovery"));
  app.setWindowIcon(QIcon(SkinResourcePath(QStringLiteral("logo.png"))));

  QWidget frame;
  frame.setWindowTitle(QString::fromLatin1(kMainWindowTitle));
  frame.setStyleSheet(SkinStyleSheet());
  frame.resize(1000, 650);
  frame.show();

  QTimer::singleShot(0, &frame, [&frame] {
    CMessageBox box;
    box.ShowMessage(MESSAGE_BOX_INFORMATION, &frame,
                    QStringLiteral("Corvanta File Recovery is being built: its main window "
                                   "comes next."),
                    400, 150);
    frame.close();
  });
  return app.exec();
}
