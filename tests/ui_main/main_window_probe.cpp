// The program as it starts (RunProgram with the real main window, minimised), saying on
// standard output "first" once the window has its sources, "raised" when a second start asked
// it to show itself, "box" when it showed the "is running" box itself, "ended" at the end.
//   main_window_probe <lock file> <socket>
#include <QPointer>
#include <QTimer>
#include <cstdio>

#include "ui/app/process_lifetime.h"
#include "ui/main/main_wnd.h"

namespace {
void Say(const char* what) {
  std::printf("%s\n", what);
  std::fflush(stdout);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  QPointer<CMainWnd> window;
  ProgramHooks hooks;
  hooks.instancePlaces = {argv[1], argv[2]};
  hooks.showRunningBox = [] { Say("box"); };
  hooks.createMainWindow = [&]() -> QWidget* {
    window = new CMainWnd;
    window->Create();
    window->showMinimized();
    auto* poll = new QTimer(window);
    QObject::connect(poll, &QTimer::timeout, [&window, poll] {
      if (!window || !window->IsInitialised()) return;
      poll->stop();
      Say("first");
    });
    poll->start(20);
    return window;
  };
  hooks.raiseMainWindow = [&] {
    if (!window) return false;
    window->showNormal();
    window->raise();
    Say(window->isMinimized() ? "still minimised" : "raised");
    return true;
  };
  const int code = RunProgram(argc, argv, hooks);
  Say("ended");
  return code;
}
