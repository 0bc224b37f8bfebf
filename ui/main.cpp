/*
 * Starts the program: registers the control factories, fills the hooks with functions that show
 * message boxes or build the main window, and returns RunProgram's result as the exit code.
 */
#include <QApplication>
#include <QIcon>

#include "ui/app/process_lifetime.h"
#include "ui/base/message_box.h"
#include "ui/base/skin_loader.h"
#include "ui/controls/control_registry.h"
#include "ui/main/main_wnd.h"

namespace {

void ShowRunningBox() {
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_INFORMATION, nullptr, QString::fromLatin1(kRunningText),
                  kRunningBoxWidth, kRunningBoxHeight);
}

void ShowUnsureBox(const std::string& lockPath) {
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_WARNING, nullptr, QString::fromStdString(UnsureInstanceText(lockPath)),
                  450, 150);
}

// Needs a QApplication to exist already, since widgets cannot be built without one. The window has
// no parent and is not deleted here.
QWidget* CreateMainWindow() {
  QApplication::setWindowIcon(QIcon(SkinResourcePath(QStringLiteral("logo.png"))));
  auto* window = new CMainWnd;
  window->Create();
  window->show();
  window->activateWindow();
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  // Done before RunProgram, so the factories are in place when it asks for a window.
  RegisterProgramControls(RegisterControlFactory);
  ProgramHooks hooks;
  hooks.showRunningBox = ShowRunningBox;
  hooks.showUnsureBox = ShowUnsureBox;
  hooks.createMainWindow = CreateMainWindow;
  return RunProgram(argc, argv, hooks);
}
