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
#include <optional>
#include <thread>

#include "platform/way_changers.h"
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
  // A session of its own, and so its own process group (a limit ends helpers the companion
  // starts too) and no controlling terminal: nothing it runs can push keys into the terminal
  // that started us. A clean signal state whatever our process blocks or ignores.
  const short session = ownProcessGroup ? POSIX_SPAWN_SETSID : 0;
  int rc = posix_spawnattr_setflags(&attr, session | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
  return rc;
}

// Where one of the child's descriptors comes from: a descriptor of ours, or /dev/null.
struct DescriptorSource {
  int from = -1;  // -1: /dev/null, opened with `flags`
  int target = 0;
  int flags = O_RDONLY;
};

// Everything a start needs, made before the child exists: a forked copy of a threaded process
// may only make system calls on what was prepared.
struct ChildPlan {
  std::vector<DescriptorSource> descriptors;  // the standard three first, then those handed on
  int firstClosed = STDERR_FILENO + 1;        // this descriptor and every one above are closed
  std::string workingDir;
  bool ownProcessGroup = true;
  std::vector<char*> args;
  std::vector<std::string> environment;
  std::vector<char*> envp;
  std::optional<ChildAccount> account;
  std::vector<gid_t> groupsSeen;  // room for the check of the groups taken
};

int AddSource(posix_spawn_file_actions_t& fa, const DescriptorSource& d) {
  if (d.from >= 0) return posix_spawn_file_actions_adddup2(&fa, d.from, d.target);
  return posix_spawn_file_actions_addopen(&fa, d.target, "/dev/null", d.flags, 0);
}

// Our own ids: posix_spawn, which leaves our process alone until the program runs.
int SpawnAsCaller(const ChildPlan& plan, pid_t* pid) {
  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  setup.actionsReady = rc == 0;
  if (rc == 0) {
    rc = PrepareAttributes(setup.attr, plan.ownProcessGroup);
    setup.attrReady = true;
  }
  for (const DescriptorSource& d : plan.descriptors) {
    if (rc == 0) rc = AddSource(setup.actions, d);
  }
  if (rc == 0 && !plan.workingDir.empty()) {
    rc = posix_spawn_file_actions_addchdir_np(&setup.actions, plan.workingDir.c_str());
  }
  // Whatever our process opened without close-on-exec stays ours.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, plan.firstClosed);
  if (rc != 0) return rc;
  return posix_spawn(pid, plan.args[0], &setup.actions, &setup.attr, plan.args.data(), environ);
}

// --- The dropped child: runs in the forked copy, system calls only. ---

long RawCall(long number, long a, long b, long c) { return ::syscall(number, a, b, c); }

// The report descriptor (above firstClosed) stays open until the program starts.
bool PlaceDescriptors(const ChildPlan& plan, int reportFd) {
  for (const DescriptorSource& d : plan.descriptors) {
    int fd = d.from;
    if (fd < 0 && (fd = ::open("/dev/null", d.flags | O_CLOEXEC)) < 0) return false;
    if (fd == d.target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) return false;
    } else if (::dup2(fd, d.target) < 0) {
      return false;
    }
    if (d.from < 0 && fd != d.target) ::close(fd);
  }
  const long last = 0xFFFFFFFFL;
  return (reportFd == plan.firstClosed || RawCall(SYS_close_range, plan.firstClosed, reportFd - 1, 0) == 0) &&
         RawCall(SYS_close_range, reportFd + 1, last, 0) == 0;
}

// The raw calls change this thread alone, the only one of the forked copy; each id is read
// back, and root's ids must be out of reach afterwards.
bool DropTo(const ChildAccount& a, std::vector<gid_t>& seen) {
  const long groups = static_cast<long>(a.groups.size());
  if (RawCall(SYS_setgroups, groups, reinterpret_cast<long>(a.groups.data()), 0) != 0 ||
      RawCall(SYS_setresgid, a.gid, a.gid, a.gid) != 0 || RawCall(SYS_setresuid, a.uid, a.uid, a.uid) != 0) {
    return false;
  }
  uid_t ru = 0, eu = 0, su = 0;
  gid_t rg = 0, eg = 0, sg = 0;
  if (::getresuid(&ru, &eu, &su) != 0 || ::getresgid(&rg, &eg, &sg) != 0) return false;
  if (ru != a.uid || eu != a.uid || su != a.uid || rg != a.gid || eg != a.gid || sg != a.gid) return false;
  if (::getgroups(static_cast<int>(seen.size()), seen.data()) != groups) return false;
  for (long i = 0; i < groups; ++i) {
    if (seen[static_cast<size_t>(i)] != a.groups[static_cast<size_t>(i)]) return false;
  }
  return RawCall(SYS_setresuid, -1, 0, -1) != 0 && RawCall(SYS_setresgid, -1, 0, -1) != 0;
}

// As the spawn of our own ids: a session of its own, without our terminal.
bool ResetSignals(bool ownProcessGroup) {
  if (ownProcessGroup && ::setsid() < 0) return false;
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  return true;
}

[[noreturn]] void RunDroppedChild(ChildPlan& plan, int reportFd) {
  int failure = EACCES;
  const bool ownSession = ResetSignals(plan.ownProcessGroup);
  const char* folder = !plan.workingDir.empty()      ? plan.workingDir.c_str()
                       : !plan.account->home.empty() ? plan.account->home.c_str()
                                                     : "/";
  if (!ownSession || !PlaceDescriptors(plan, reportFd)) {
    failure = errno;
  } else if (DropTo(*plan.account, plan.groupsSeen)) {
    // The working folder is entered as the account: it may not sit in one of root's. A home
    // it cannot enter leaves it in "/"; a folder the caller named must be entered.
    if (::chdir(folder) != 0 && (!plan.workingDir.empty() || ::chdir("/") != 0)) {
      failure = errno;
    } else {
      ::execve(plan.args[0], plan.args.data(), plan.envp.data());
      failure = errno;
    }
  }
  while (::write(reportFd, &failure, sizeof failure) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// As root for another account: a fork that drops itself before its program starts. The
// child reports over a close-on-exec pipe why it could not start; an empty read is the start.
int SpawnDropped(ChildPlan& plan, pid_t* pid) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  // Above every descriptor the child is given, so none of them lands on it.
  const int reportFd = ::fcntl(report[1], F_DUPFD_CLOEXEC, plan.firstClosed);
  ::close(report[1]);
  if (reportFd < 0) {
    ::close(report[0]);
    return errno;
  }
  const pid_t child = ::fork();
  if (child == 0) RunDroppedChild(plan, reportFd);
  const int forkError = errno;
  ::close(reportFd);
  if (child < 0) {
    ::close(report[0]);
    return forkError;
  }
  int failure = 0;
  ssize_t n;
  while ((n = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (n == 0) {
    *pid = child;
    return 0;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof failure) && failure != 0 ? failure : EACCES;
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

bool IsTrustedProgramFile(const std::string& path) {
  struct stat file {};
  return OnlyRootAndCanChange(path, ::geteuid(), WayEnd::FolderOrFile, &file) && S_ISREG(file.st_mode);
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
  ChildPlan plan;
  if (const int32_t rc = ChildAccountFor(options.runsAs, &plan.account); rc != 0) return rc;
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
  const int errorTarget = options.errorIntoOutput ? pipes.outputWrite : pipes.errorWrite;
  const int outputTarget = options.outputInto >= 0 ? options.outputInto : pipes.outputWrite;
  plan.descriptors = {{pipes.inputRead, STDIN_FILENO, O_RDONLY},
                      {outputTarget, STDOUT_FILENO, O_WRONLY},
                      {errorTarget, STDERR_FILENO, O_WRONLY}};
  plan.firstClosed = STDERR_FILENO + 1 + static_cast<int>(options.handOn.size());
  // Copies above every number the child is given, so that placing one never replaces another.
  std::vector<int> handed;
  int32_t result = winerr::kSuccess;
  for (int fd : options.handOn) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, plan.firstClosed);
    if (copy < 0) result = LastWinError();
    handed.push_back(copy);
    plan.descriptors.push_back({copy, STDERR_FILENO + static_cast<int>(handed.size()), O_RDONLY});
  }
  plan.workingDir = options.workingDir;
  plan.ownProcessGroup = options.ownProcessGroup;

  const std::vector<std::string> argv =
      options.limits.Any() ? WithLimitRunner(options.argv, options.limits) : options.argv;
  for (const std::string& a : argv) plan.args.push_back(const_cast<char*>(a.c_str()));
  plan.args.push_back(nullptr);
  if (plan.account) {
    plan.environment = ChildEnvironment(*plan.account, environ);
    for (std::string& e : plan.environment) plan.envp.push_back(e.data());
    plan.envp.push_back(nullptr);
    plan.groupsSeen.resize(plan.account->groups.size() + 1);
  }

  pid_t pid = -1;
  if (result == winerr::kSuccess) {
    const int rc = plan.account ? SpawnDropped(plan, &pid) : SpawnAsCaller(plan, &pid);
    if (rc != 0) result = ErrnoToWinError(rc);
  }
  for (int& fd : handed) CloseFd(fd);
  CloseFd(pipes.inputRead);
  CloseFd(pipes.outputWrite);
  CloseFd(pipes.errorWrite);
  if (result != winerr::kSuccess) {
    pipes.CloseAll();
    return result;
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
