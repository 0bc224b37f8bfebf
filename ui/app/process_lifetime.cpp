#include "ui/app/process_lifetime.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QLibraryInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "engine/store/preview_files.h"
#include "platform/child_process.h"
#include "platform/data_folder.h"
#include "platform/writable_file.h"
#include "services/text_format.h"
#include "ui/base/language_texts.h"
#include "ui/base/recovery_application.h"


namespace {
int g_signalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// A logout or a kill asks the program to end: the event loop ends and the ordinary shut-down
// runs (the players are ended, the temporary file deleted) instead of the process vanishing.
class TerminationSignals {
 public:
  TerminationSignals() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_signalPipe) != 0)
      return;
    notifier_ = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier_, &QSocketNotifier::activated, [] {
      char buffer[16];
      while (::read(g_signalPipe[0], buffer, sizeof buffer) > 0) {
      }
      QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = OnTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &action, nullptr);
  }
  ~TerminationSignals() {
    if (g_signalPipe[0] < 0) return;
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) std::signal(s, SIG_DFL);
    delete notifier_;
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    g_signalPipe[0] = g_signalPipe[1] = -1;
  }
  TerminationSignals(const TerminationSignals&) = delete;
  TerminationSignals& operator=(const TerminationSignals&) = delete;

 private:
  QSocketNotifier* notifier_ = nullptr;
};

bool ShowNormal(QWidget* window) {
  if (window == nullptr) return false;
  window->showNormal();
  window->raise();
  window->activateWindow();
  return true;
}

// The event loop; what a window method threw is reported instead of ending the process.
int RunEventLoop() {
  try {
    return QApplication::exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corv-file-recovery: %s\n", e.what());
  } catch (const char* what) {
    std::fprintf(stderr, "corv-file-recovery: %s\n", what);
  } catch (...) {
    std::fprintf(stderr, "corv-file-recovery: unknown exception\n");
  }
  return 1;
}

// While the application is made: Qt ends the process with an abort when it cannot reach the
// display; the user gets one line and exit code 1 instead of a core dump.
void OnStartUpMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  if (type != QtFatalMsg) {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
    return;
  }
  std::fprintf(stderr, "%s\n", kNoDisplayText);
  std::fflush(stderr);
  std::_Exit(1);
}

bool NonEmpty(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}
}  // namespace

std::string UnsureInstanceText(const std::string& lockPath) {
  std::string text = GetLanguageText("Messages", "InstanceUnsure");
  if (text.empty())
    text = "Corvanta File Recovery cannot check whether another user is running it, because a file "
           "that it did not make is in the place it uses for that check: %s The program starts all "
           "the same. An administrator can delete that file; the next start checks again.";
  // The path stands on a line of its own, so the box breaks no line inside it.
  return TextWithLineOfItsOwn(text, lockPath, {});
}

bool HasDisplayToShowOn() {
  return NonEmpty("QT_QPA_PLATFORM") || NonEmpty("DISPLAY") || NonEmpty("WAYLAND_DISPLAY");
}

bool FolderIsTrusted(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return false;
  std::error_code error;
  std::filesystem::path path = std::filesystem::weakly_canonical(folder, error);
  if (error) return false;
  for (;;) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return false;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    if (!path.has_relative_path()) return true;
    path = path.parent_path();
  }
}

void PrepareProcess() {
  // Asked before the application exists, Qt answers with its own installed folder and not
  // with a "qt.conf" beside the program; setting the paths keeps the program folder (and
  // QT_PLUGIN_PATH) out of the plugin search.
  const QString plugins = QLibraryInfo::path(QLibraryInfo::PluginsPath);
  QCoreApplication::setLibraryPaths(FolderIsTrusted(plugins.toStdString()) ? QStringList{plugins}
                                                                            : QStringList{});
}

void EndCompanion(const std::string& programFolder, const std::string& fileName) {
  KillProcessByName(programFolder, fileName);
}

void DeleteTemporaryMedia() { DeletePreviewMedia(); }

void ShutDownCompanions(const std::string& programFolder) {
  if (!programFolder.empty()) {
    EndCompanion(programFolder, kVideoPlayerName);
    EndCompanion(programFolder, kAudioPlayerName);
  }
  DeleteTemporaryMedia();
}

int RunProgram(int& argc, char** argv, const ProgramHooks& hooks) {
  if (!HasDisplayToShowOn()) {
    std::fprintf(stderr, "%s\n", kNoDisplayText);
    return 1;
  }
  PrepareProcess();
  int exitCode = 0;
  std::string programFolder;
  {
    const QtMessageHandler previous = qInstallMessageHandler(OnStartUpMessage);
    CRecoveryApplication app(argc, argv);  // reports what window code throws, per event
    qInstallMessageHandler(previous);
    programFolder = QCoreApplication::applicationDirPath().toStdString() + "/";

    CSingleInstance instance(hooks.instancePlaces);
    switch (instance.Claim()) {
      case InstanceRole::kRaisedOther:
        return 0;
      case InstanceRole::kOtherRunning:
        if (hooks.showRunningBox) hooks.showRunningBox();
        return 0;
      case InstanceRole::kFirstUnsure:
        if (hooks.showUnsureBox) hooks.showUnsureBox(hooks.instancePlaces.lockPath);
        break;
      case InstanceRole::kFirst:
        break;
    }

    TerminationSignals termination;
    QPointer<QWidget> window;
    instance.SetRaiseHandler([&] {
      return hooks.raiseMainWindow ? hooks.raiseMainWindow() : ShowNormal(window.data());
    });
    if (hooks.createMainWindow) window = hooks.createMainWindow();
    if (window.isNull()) return 0;
    exitCode = RunEventLoop();
    // However the loop ended (the window closed, the menu's exit, a signal), the window goes
    // before the application does, so no window code runs on a half-destroyed program.
    delete window.data();
  }
  ShutDownCompanions(programFolder);
  return exitCode;
}
