#pragma once
// Companion programs: started over posix_spawn from an argv array (never a shell), with pipes for
// what the caller reads, standard input from /dev/null unless the caller writes to it, a
// session of its own without a controlling terminal, a wall-clock limit, and resource limits for companions that read untrusted
// files. The child holds no descriptor of ours beyond its three standard ones and those handed
// on. Run as root, a child for the person or for untrusted input is dropped to its account
// (platform/child_account) in the child itself, before its program starts.
//
//   ChildProcess child;
//   if (child.Start(options) != 0) ...;
//   ChildChunk chunk;
//   while (child.ReadChunk(chunk, 50) != ChildReadStatus::Closed) ...;  // incremental
//   int code = child.Wait();
//
// or, for a run to its end with a capped capture: RunChildToEnd(options, cap).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_account.h"

// Limits set in the child before its program starts; 0 leaves a limit as inherited.
struct ResourceLimits {
  uint64_t addressSpaceBytes = 0;  // RLIMIT_AS
  uint64_t cpuSeconds = 0;         // RLIMIT_CPU
  uint64_t fileSizeBytes = 0;      // RLIMIT_FSIZE
  bool Any() const { return addressSpaceBytes != 0 || cpuSeconds != 0 || fileSizeBytes != 0; }
};

// The limits for a companion that reads a file from a damaged disk: 1 GiB of address space,
// 20 s of CPU, files of at most 256 MiB.
ResourceLimits UntrustedInputLimits();

struct ChildProcessOptions {
  // argv[0] is the program's full path; it is run as given, never looked up in PATH.
  std::vector<std::string> argv;
  std::string workingDir;             // empty: the caller's
  bool captureOutput = true;          // standard output into a pipe, else /dev/null
  // >= 0: standard output goes into this descriptor of the caller's (a file it made, so the
  // child never opens an output by name); captureOutput is then ignored.
  int outputInto = -1;
  bool captureError = true;           // standard error into a pipe, else /dev/null
  bool errorIntoOutput = false;       // standard error into the output pipe (2>&1)
  bool stdinFromNull = true;          // false: a pipe the caller writes (WriteInput)
  int wallClockSeconds = 0;           // 0: no limit; past it the child's group is killed
  // A new session (setsid): its own process group and no controlling terminal, whatever it
  // runs as. false: stays in our group and session (a companion's helper ends with it).
  bool ownProcessGroup = true;
  // The program must be a file that only we (or root) can change: see IsTrustedProgramFile.
  bool trustedProgramOnly = false;
  ResourceLimits limits;
  // As root, who the child runs as: dropped fully to that account (its groups, group and user,
  // each checked) with its own environment. DesktopUser with no desktop user: nothing starts.
  ChildRunsAs runsAs = ChildRunsAs::Caller;
  // Descriptors of ours the child gets as 3, 4, ... in this order: a file a dropped companion
  // reads through /dev/fd/3, as it could not open it by its name.
  std::vector<int> handOn;
};

enum class ChildStream { Output, Error };

struct ChildChunk {
  ChildStream stream = ChildStream::Output;
  std::string bytes;
};

enum class ChildReadStatus {
  Data,     // chunk holds bytes
  Timeout,  // nothing arrived within the wait; the child may still run
  Closed,   // every captured pipe has closed (or the wall-clock limit ended the child)
};

// The three pipes of a child, each a read and a write end; every end is close-on-exec, and the
// child gets its ends as its standard descriptors through the spawn's file actions.
struct ChildPipes {
  int inputRead = -1, inputWrite = -1;
  int outputRead = -1, outputWrite = -1;
  int errorRead = -1, errorWrite = -1;
  void CloseAll();
};

// Makes the three pipes. False after closing whatever was made.
bool CreateChildPipes(ChildPipes& pipes);

class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  // A child still running is killed (its whole group) and reaped.
  ~ChildProcess();

  // 0, or the error: kInvalidParameter for an empty argv or a relative program path,
  // kAccessDenied for an untrusted program when trustedProgramOnly is set, kNoSuchUser for a
  // child of the desktop user's as root with none, else the spawn's error (kFileNotFound for a
  // missing program, kAccessDenied when the drop to the account failed).
  int32_t Start(const ChildProcessOptions& options);

  bool Running() const { return pid_ > 0 && !reaped_; }

  // Waits up to timeoutMs (and never past the wall-clock limit) for bytes on a captured pipe.
  ChildReadStatus ReadChunk(ChildChunk& chunk, int timeoutMs);

  // Standard input, when stdinFromNull was false. False when the child no longer reads.
  bool WriteInput(std::string_view bytes);
  void CloseInput();

  // Waits for the end (killing the group when the wall-clock limit passes); the exit code, or
  // 128 + the signal that ended it.
  int Wait();
  // Waits up to timeoutMs; true when the child has ended (and sets *exitCode when given).
  bool WaitFor(int timeoutMs, int* exitCode = nullptr);
  // SIGKILL to the child's process group, then reaps it.
  void Kill();
  // Lets the child run on by itself: our pipe ends are closed and a detached thread reaps it
  // when it ends.
  void Detach();
  // True when the wall-clock limit ended the child.
  bool TimedOut() const { return timedOut_; }

 private:
  bool DeadlinePassed() const;
  int MillisecondsLeft(int timeoutMs) const;
  bool TryReap(int options);
  void KillGroup();

  pid_t pid_ = -1;
  bool ownGroup_ = true;
  bool reaped_ = false;
  int exitCode_ = -1;
  bool timedOut_ = false;
  int64_t deadlineMs_ = 0;  // steady-clock milliseconds; 0 = none
  int inputFd_ = -1, outputFd_ = -1, errorFd_ = -1;
};

// A companion is run with our rights on files from a damaged disk, so it must not be a file
// someone else could have replaced: a regular file that nobody but us and root can change, nor
// the way to it (every folder from "/", links followed: see ChangersOfWay).
bool IsTrustedProgramFile(const std::string& path);

// The whole run of a child with its output and error captured up to a cap each.
struct ChildRunResult {
  int32_t startError = 0;    // nonzero: the child never ran
  int exitCode = -1;
  bool timedOut = false;
  bool outputTruncated = false;
  std::string output;
  std::string error;
};
ChildRunResult RunChildToEnd(const ChildProcessOptions& options, size_t captureCap);

// Ends every process whose executable is exactly the file `fileName` in `programFolder` (the
// resolved path of /proc/<pid>/exe equals the resolved path of that file, case-sensitive). Each
// candidate is opened as a pidfd and checked again through it before the signal, so a reused pid
// is never hit. SIGTERM first, SIGKILL after a short grace. 0, or the error when /proc cannot be
// read or the folder is empty (nothing is ended then).
int32_t KillProcessByName(const std::string& programFolder, const std::string& fileName);
