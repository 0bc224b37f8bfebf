#include "platform/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/win_error.h"

extern char** environ;

namespace {

// The limits are applied by util-linux's prlimit, which sets them on itself and then runs the
// program: posix_spawn has no attribute for them, and setting them in our own process would
// bind every thread of the program.
constexpr const char* kLimitRunner = "/usr/bin/prlimit";

int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool MakePipe(int& readEnd, int& writeEnd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  readEnd = fds[0];
  writeEnd = fds[1];
  return true;
}

std::vector<std::string> WithLimitRunner(const std::vector<std::string>& argv,
                                         const ResourceLimits& limits) {
  std::vector<std::string> full{kLimitRunner};
  if (limits.addressSpaceBytes != 0) full.push_back("--as=" + std::to_string(limits.addressSpaceBytes));
  if (limits.cpuSeconds != 0) full.push_back("--cpu=" + std::to_string(limits.cpuSeconds));
  if (limits.fileSizeBytes != 0) full.push_back("--fsize=" + std::to_string(limits.fileSizeBytes));
  full.push_back("--");
  full.insert(full.end(), argv.begin(), argv.end());
  return full;
}

// Owns the spawn's attribute and file-action objects for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  bool actionsReady = false, attrReady = false;
  ~SpawnSetup() {
    if (actionsReady) posix_spawn_file_actions_destroy(&actions);
    if (attrReady) posix_spawnattr_destroy(&attr);
  }
};

int PrepareAttributes(posix_spawnattr_t& attr, bool ownProcessGroup) {
  if (int rc = posix_spawnattr_init(&attr); rc != 0) return rc;
  sigset_t none, defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  // Own process group (so a limit ends helpers the companion starts too); a clean signal
  // state whatever our process blocks or ignores.
  const short group = ownProcessGroup ? POSIX_SPAWN_SETPGROUP : 0;
  int rc = posix_spawnattr_setflags(&attr, group | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0 && ownProcessGroup) rc = posix_spawnattr_setpgroup(&attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  return rc;
}

int StandardTarget(posix_spawn_file_actions_t& fa, int fd, int target, int flags) {
  if (fd >= 0) return posix_spawn_file_actions_adddup2(&fa, fd, target);
  return posix_spawn_file_actions_addopen(&fa, target, "/dev/null", flags, 0);
}

// A write that reports a closed pipe as false instead of raising SIGPIPE in our process.
bool WriteWithoutSigpipe(int fd, std::string_view bytes) {
  sigset_t pipeOnly, old;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
  bool ok = true;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (!ok && errno == EPIPE) {
    const timespec zero{0, 0};
    sigtimedwait(&pipeOnly, nullptr, &zero);  // drop the pending SIGPIPE
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

namespace {

bool OwnedByUsAndClosedToOthers(const struct stat& st) {
  return (st.st_uid == ::geteuid() || st.st_uid == 0) && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

bool IsTrustedProgramFile(const std::string& path) {
  struct stat file {}, folder {};
  const std::string parent = path.substr(0, path.find_last_of('/') + 1);
  return ::stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && OwnedByUsAndClosedToOthers(file) &&
         ::stat(parent.c_str(), &folder) == 0 && OwnedByUsAndClosedToOthers(folder);
}

ResourceLimits UntrustedInputLimits() {
  ResourceLimits limits;
#if defined(__SANITIZE_ADDRESS__)
  // Our companions of a sanitizer build reserve terabytes of shadow memory.
  limits.addressSpaceBytes = 0;
#else
  limits.addressSpaceBytes = 1ull << 30;
#endif
  limits.cpuSeconds = 20;
  limits.fileSizeBytes = 256ull << 20;
  return limits;
}

void ChildPipes::CloseAll() {
  for (int* fd : {&inputRead, &inputWrite, &outputRead, &outputWrite, &errorRead, &errorWrite}) {
    CloseFd(*fd);
  }
}

bool CreateChildPipes(ChildPipes& pipes) {
  if (MakePipe(pipes.inputRead, pipes.inputWrite) && MakePipe(pipes.outputRead, pipes.outputWrite) &&
      MakePipe(pipes.errorRead, pipes.errorWrite)) {
    return true;
  }
  pipes.CloseAll();
  return false;
}

ChildProcess::~ChildProcess() {
  if (Running()) Kill();
  CloseFd(inputFd_);
  CloseFd(outputFd_);
  CloseFd(errorFd_);
}

int32_t ChildProcess::Start(const ChildProcessOptions& options) {
  if (pid_ > 0 || options.argv.empty() || options.argv[0].empty() || options.argv[0][0] != '/') {
    return winerr::kInvalidParameter;
  }
  if (::access(options.argv[0].c_str(), X_OK) != 0) return LastWinError();
  if (options.trustedProgramOnly && !IsTrustedProgramFile(options.argv[0])) return winerr::kAccessDenied;
  if (options.limits.Any() && ::access(kLimitRunner, X_OK) != 0) return winerr::kFileNotFound;

  ChildPipes pipes;
  if (!CreateChildPipes(pipes)) return LastWinError();
  // Ends the child does not get are closed at once, so they read as EOF / are never waited on.
  if (options.stdinFromNull) {
    CloseFd(pipes.inputRead);
    CloseFd(pipes.inputWrite);
  }
  const bool outputToPipe = options.captureOutput && options.outputInto < 0;
  if (!outputToPipe) {
    CloseFd(pipes.outputRead);
    CloseFd(pipes.outputWrite);
  }
  if (!options.captureError || options.errorIntoOutput) {
    CloseFd(pipes.errorRead);
    CloseFd(pipes.errorWrite);
  }

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  setup.actionsReady = rc == 0;
  if (rc == 0) {
    rc = PrepareAttributes(setup.attr, options.ownProcessGroup);
    setup.attrReady = true;
  }
  const int errorTarget = options.errorIntoOutput ? pipes.outputWrite : pipes.errorWrite;
  if (rc == 0) rc = StandardTarget(setup.actions, pipes.inputRead, STDIN_FILENO, O_RDONLY);
  const int outputTarget = options.outputInto >= 0 ? options.outputInto : pipes.outputWrite;
  if (rc == 0) rc = StandardTarget(setup.actions, outputTarget, STDOUT_FILENO, O_WRONLY);
  if (rc == 0) rc = StandardTarget(setup.actions, errorTarget, STDERR_FILENO, O_WRONLY);
  if (rc == 0 && !options.workingDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDir.c_str());
  }
  // Whatever our process opened without close-on-exec stays ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  if (rc != 0) {
    pipes.CloseAll();
    return ErrnoToWinError(rc);
  }

  const std::vector<std::string> argv =
      options.limits.Any() ? WithLimitRunner(options.argv, options.limits) : options.argv;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawn(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  CloseFd(pipes.inputRead);
  CloseFd(pipes.outputWrite);
  CloseFd(pipes.errorWrite);
  if (rc != 0) {
    pipes.CloseAll();
    return ErrnoToWinError(rc);
  }
  pid_ = pid;
  ownGroup_ = options.ownProcessGroup;
  reaped_ = false;
  timedOut_ = false;
  inputFd_ = pipes.inputWrite;
  outputFd_ = pipes.outputRead;
  errorFd_ = pipes.errorRead;
  deadlineMs_ = options.wallClockSeconds > 0 ? NowMs() + options.wallClockSeconds * 1000LL : 0;
  return winerr::kSuccess;
}

bool ChildProcess::DeadlinePassed() const { return deadlineMs_ != 0 && NowMs() >= deadlineMs_; }

int ChildProcess::MillisecondsLeft(int timeoutMs) const {
  if (deadlineMs_ == 0) return timeoutMs;
  const int64_t left = std::max<int64_t>(0, deadlineMs_ - NowMs());
  if (timeoutMs < 0) return static_cast<int>(std::min<int64_t>(left, INT_MAX));
  return static_cast<int>(std::min<int64_t>(left, timeoutMs));
}

ChildReadStatus ChildProcess::ReadChunk(ChildChunk& chunk, int timeoutMs) {
  chunk.bytes.clear();
  for (;;) {
    if (DeadlinePassed()) {
      if (Running()) {
        timedOut_ = true;
        Kill();
      }
      // Past the limit nothing more is read, even when a helper of the child holds the pipe.
      CloseFd(outputFd_);
      CloseFd(errorFd_);
      return ChildReadStatus::Closed;
    }
    pollfd fds[2];
    int count = 0;
    if (outputFd_ >= 0) fds[count++] = {outputFd_, POLLIN, 0};
    if (errorFd_ >= 0) fds[count++] = {errorFd_, POLLIN, 0};
    if (count == 0) return ChildReadStatus::Closed;
    const int wait = MillisecondsLeft(timeoutMs);
    const int ready = ::poll(fds, count, wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return ChildReadStatus::Closed;
    if (ready == 0) {
      if (DeadlinePassed()) continue;  // ends the child above
      return ChildReadStatus::Timeout;
    }
    for (int i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      int& fd = fds[i].fd == outputFd_ ? outputFd_ : errorFd_;
      char buffer[65536];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        CloseFd(fd);
        continue;
      }
      chunk.stream = (&fd == &outputFd_) ? ChildStream::Output : ChildStream::Error;
      chunk.bytes.assign(buffer, static_cast<size_t>(n));
      return ChildReadStatus::Data;
    }
  }
}

bool ChildProcess::WriteInput(std::string_view bytes) {
  return inputFd_ >= 0 && WriteWithoutSigpipe(inputFd_, bytes);
}

void ChildProcess::CloseInput() { CloseFd(inputFd_); }


bool ChildProcess::TryReap(int options) {
  if (pid_ <= 0 || reaped_) return reaped_;
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, options);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  reaped_ = true;
  if (r < 0) {
    exitCode_ = -1;
  } else if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exitCode_ = 128 + WTERMSIG(status);
  }
  return true;
}

bool ChildProcess::WaitFor(int timeoutMs, int* exitCode) {
  const int64_t until = timeoutMs < 0 ? 0 : NowMs() + timeoutMs;
  while (!TryReap(WNOHANG)) {
    if (DeadlinePassed()) {
      timedOut_ = true;
      Kill();
      break;
    }
    if (until != 0 && NowMs() >= until) return false;
    ::usleep(2000);
  }
  if (exitCode != nullptr) *exitCode = exitCode_;
  return true;
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return -1;
  if (deadlineMs_ == 0) {
    TryReap(0);
  } else {
    WaitFor(-1);
  }
  return exitCode_;
}

void ChildProcess::KillGroup() {
  // The group id is the child's pid, which stays ours until the child is reaped.
  if (pid_ > 0 && !reaped_) {
    if (ownGroup_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
  }
}

void ChildProcess::Kill() {
  KillGroup();
  TryReap(0);
}

void ChildProcess::Detach() {
  CloseFd(inputFd_);
  CloseFd(outputFd_);
  CloseFd(errorFd_);
  if (pid_ > 0 && !reaped_) {
    std::thread([pid = pid_] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
  reaped_ = false;
  deadlineMs_ = 0;
}

ChildRunResult RunChildToEnd(const ChildProcessOptions& options, size_t captureCap) {
  ChildRunResult result;
  ChildProcess child;
  result.startError = child.Start(options);
  if (result.startError != 0) return result;
  ChildChunk chunk;
  for (;;) {
    const ChildReadStatus status = child.ReadChunk(chunk, 1000);
    if (status == ChildReadStatus::Closed) break;
    if (status != ChildReadStatus::Data) continue;
    std::string& target = chunk.stream == ChildStream::Output ? result.output : result.error;
    const size_t room = captureCap > target.size() ? captureCap - target.size() : 0;
    if (chunk.bytes.size() > room && chunk.stream == ChildStream::Output) result.outputTruncated = true;
    target.append(chunk.bytes, 0, std::min(room, chunk.bytes.size()));
  }
  result.exitCode = child.Wait();
  result.timedOut = child.TimedOut();
  return result;
}

// ---- Ending companions by their executable file ----

namespace {

std::string ResolvedPath(const std::string& path) {
  char buffer[PATH_MAX];
  if (::realpath(path.c_str(), buffer) == nullptr) return {};
  return buffer;
}

std::string ExecutableOf(pid_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

int PidfdOpen(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int PidfdSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

bool WaitForExit(int pidfd, int timeoutMs) {
  pollfd p{pidfd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  return r > 0;
}

// Ends one process when it still runs `target`. The pidfd pins the process we check: the exe is
// read after the pidfd was opened, and a signal 0 through the pidfd then proves that the process
// read is the one the pidfd holds (a pid is not reused while its process lives).
void EndIfRunning(pid_t pid, const std::string& target) {
  const int pidfd = PidfdOpen(pid);
  if (pidfd < 0) return;
  if (ExecutableOf(pid) == target && PidfdSignal(pidfd, 0) == 0) {
    PidfdSignal(pidfd, SIGTERM);
    if (!WaitForExit(pidfd, 1500)) PidfdSignal(pidfd, SIGKILL);
  }
  ::close(pidfd);
}

}  // namespace

int32_t KillProcessByName(const std::string& programFolder, const std::string& fileName) {
  if (programFolder.empty() || programFolder[0] != '/' || fileName.empty() ||
      fileName.find('/') != std::string::npos) {
    return winerr::kInvalidParameter;
  }
  std::string folder = programFolder;
  if (folder.back() != '/') folder += '/';
  const std::string target = ResolvedPath(folder + fileName);
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return LastWinError();
  if (target.empty()) {
    ::closedir(proc);
    return winerr::kSuccess;  // no such file, so nothing runs it
  }
  const pid_t self = ::getpid();
  std::vector<pid_t> candidates;
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0 || pid == self) continue;
    if (ExecutableOf(static_cast<pid_t>(pid)) == target) candidates.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  for (const pid_t pid : candidates) EndIfRunning(pid, target);
  return winerr::kSuccess;
}
