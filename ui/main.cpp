#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <QWidget>

#include "ui/app/process_lifetime.h"
#include "ui/base/message_box.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/control_registry.h"

namespace {

void ShowRunningBox() {
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr, QString::fromLatin1(kRunningText),
                  kRunningBoxWidth, kRunningBoxHeight);
}

// Until the main window exists: an empty frame with the program's message box over it.
QWidget* CreateMainWindow() {
  QApplication::setWindowIcon(QIcon(SkinResourcePath(QStringLiteral("logo.png"))));
  auto* frame = new QWidget;
  frame->setWindowTitle(QString::fromLatin1(kMainWindowTitle));
  frame->setStyleSheet(SkinStyleSheet());
  frame->resize(1000, 650);
  frame->show();
  QTimer::singleShot(0, frame, [frame] {
    CMessageBox box;
    box.ShowMessage(MESSAGE_BOX_INFORMATION, frame,
                    QStringLiteral("Corvanta File Recovery is being built: its main window "
                                   "comes next."),
                    400, 150);
    frame->close();
  });
  return frame;
}

}  // namespace

int main(int argc, char** argv) {
  RegisterProgramControls(RegisterControlFactory);
  ProgramHooks hooks;
  hooks.showRunningBox = ShowRunningBox;
  hooks.createMainWindow = CreateMainWindow;
  return RunProgram(argc, argv, hooks);
}
