// A tiny program that lives as the real one does (RunProgram) with a bare window, and says on
// standard output what happened: "first" once its window is up, "starting" while it holds back
// its window, "raised" when a second start asked it, "box" when it showed the "is running"
// box itself, "unsure" when it could not tell whether another user's instance runs, "ended"
// after its shut-down. In the mode "ready" it says "media <path>" first: where its media
// preview would go. In the mode "main" the window is the program's own main window, and
// "first" comes once it has read its sources.
//   instance_probe <lock file> <root's lock file> <socket> [<user's lock file>] ready|starting|main
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <string>

#include "engine/store/preview_files.h"
#include "ui/app/process_lifetime.h"
#include "ui/main/main_wnd.h"

namespace {
void Say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) return 2;
  const std::string mode = argv[argc - 1];
  QWidget* window = nullptr;
  ProgramHooks hooks;
  hooks.instancePlaces = {argv[1], argv[2], argv[3], argc == 6 ? argv[4] : ""};
  hooks.showRunningBox = [] { Say("box"); };
  hooks.showUnsureBox = [](const std::string&) { Say("unsure"); };
  hooks.createMainWindow = [&]() -> QWidget* {
    if (mode == "starting") {
      Say("starting");
      QEventLoop wait;  // a start that takes long: requests arrive before the window exists
      QTimer::singleShot(60000, &wait, &QEventLoop::quit);
      wait.exec();
    }
    if (mode == "main") {
      auto* main = new CMainWnd;
      main->Create();
      main->showMinimized();
      auto* poll = new QTimer(main);
      QObject::connect(poll, &QTimer::timeout, [main, poll] {
        if (!main->IsInitialised()) return;
        poll->stop();
        Say("first");
      });
      poll->start(20);
      window = main;
      return window;
    }
    window = new QWidget;
    window->setWindowTitle(kMainWindowTitle);
    window->showMinimized();
    Say(("media " + PreviewMediaFolder() + "/" + kPreviewMediaFile).c_str());
    Say("first");
    return window;
  };
  hooks.raiseMainWindow = [&] {
    if (window == nullptr) return false;
    window->showNormal();
    Say(window->isMinimized() ? "still minimised" : "raised");
    return true;
  };
  const int code = RunProgram(argc, argv, hooks);
  Say("ended");
  return code;
}
