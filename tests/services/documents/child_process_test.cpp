/*
 * Starts real system tools and checks what a caller gets back: output, exit code, limits, start
 * errors. Most tests use RunChildToEnd, which runs a child to its end and returns one result;
 * those that must feed, watch or outlive a call drive a ChildProcess by hand with Start, then
 * WaitFor or the pipe calls. KillProcessByName is tried on copies of one program that differ in
 * folder or letter case.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/win_error.h"
#include "services_docs_support.h"

namespace fs = std::filesystem;

namespace {

ChildProcessOptions Shell(const std::string& script) {
  ChildProcessOptions o;
  // The shell is given by its full path because Start refuses a bare program name, as StartErrors
  // checks.
  o.argv = {"/bin/sh", "-c", script};
  return o;
}

}  // namespace

TEST(ChildProcess, OutputAndErrorBothArrive) {
  ChildRunResult r = RunChildToEnd(Shell("echo to-out; echo to-err >&2; exit 3"), 1 << 20);
  ASSERT_EQ(r.startError, 0);
  EXPECT_EQ(r.output, "to-out\n");
  EXPECT_EQ(r.error, "to-err\n");
  EXPECT_EQ(r.exitCode, 3);
  EXPECT_FALSE(r.timedOut);

  ChildProcessOptions merged = Shell("echo a; echo b >&2");
  // Both streams now share one pipe, so a and b keep the order they were written in; two pipes
  // could not show it.
  merged.errorIntoOutput = true;
  r = RunChildToEnd(merged, 1 << 20);
  EXPECT_EQ(r.output, "a\nb\n");
  EXPECT_EQ(r.error, "");
}

TEST(ChildProcess, ChildHoldsNoneOfOurDescriptors) {
  // Descriptors opened without close-on-exec, as a careless library would.
  const int file = ::open("/dev/zero", O_RDONLY);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GE(file, 0);
  std::string script = "for n in 3 4 5 6 7 8 9";
  // Adds the numbers really in use, which may lie above 9 when the test program already holds many
  // descriptors. The count printed at the end is not judged, it only helps to read a failure.
  for (int fd : {file, fds[0], fds[1]}) script += " " + std::to_string(fd);
  script += "; do [ -e /proc/$$/fd/$n ] && echo leaked $n; done; ls /proc/$$/fd | wc -l";
  // The descriptors must still be open while the child starts, so they are closed only after this
  // run.
  const ChildRunResult r = RunChildToEnd(Shell(script), 1 << 20);
  ::close(file);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_EQ(r.startError, 0);
  EXPECT_EQ(r.output.find("leaked"), std::string::npos) << r.output;
}

TEST(ChildProcess, StandardInputIsEmptyUnlessWritten) {
  ChildProcessOptions o;
  o.argv = {"/bin/cat"};
  o.wallClockSeconds = 10;
  const auto start = std::chrono::steady_clock::now();
  ChildRunResult r = RunChildToEnd(o, 1024);
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(r.timedOut);
  // cat ends as soon as its input does. Had it been left with an open input, it would have sat
  // until the 10-second limit, which this bound tells apart.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  o.stdinFromNull = false;
  ChildProcess child;
  ASSERT_EQ(child.Start(o), 0);
  EXPECT_TRUE(child.WriteInput("fed in"));
  // cat reads until end of file. Without this close its output would stay open and the loop below
  // would never see Closed.
  child.CloseInput();
  std::string out;
  ChildChunk chunk;
  while (child.ReadChunk(chunk, 1000) != ChildReadStatus::Closed) out += chunk.bytes;
  EXPECT_EQ(out, "fed in");
  EXPECT_EQ(child.Wait(), 0);
}

TEST(ChildProcess, WallClockLimitEndsTheChildAndItsHelpers) {
  ChildProcessOptions o = Shell("sleep 60 & sleep 60");  // a helper holds the pipe too
  o.wallClockSeconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const ChildRunResult r = RunChildToEnd(o, 1024);
  EXPECT_TRUE(r.timedOut);
  // Killing the shell alone would leave the background sleep holding the pipe, and reading to its
  // end would take the full 60 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A death by signal is reported the way shells do, as 128 plus the number: 137 for SIGKILL.
  EXPECT_EQ(r.exitCode, 128 + SIGKILL);
}

TEST(ChildProcess, ResourceLimitsApplyToTheProgram) {
  ChildProcessOptions o;
  // The program prints the limits it runs under itself, so they are seen as they stand after the
  // exec.
  o.argv = {"/bin/cat", "/proc/self/limits"};
  o.limits.addressSpaceBytes = 512ull << 20;
  o.limits.cpuSeconds = 7;
  o.limits.fileSizeBytes = 3ull << 20;
  const ChildRunResult r = RunChildToEnd(o, 1 << 20);
  ASSERT_EQ(r.startError, 0);
  EXPECT_NE(r.output.find(std::to_string(512ull << 20)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find(std::to_string(3ull << 20)), std::string::npos);
  EXPECT_NE(r.output.find("Max cpu time              7"), std::string::npos);

  // A write past the file-size limit fails in the child.
  TempFolder dir;
  // The script asks for 2000000 bytes against a limit of 1048576. The limit set on the shell is
  // inherited by head.
  ChildProcessOptions big = Shell("head -c 2000000 /dev/zero > '" + dir.path() + "/big'");
  big.limits.fileSizeBytes = 1 << 20;
  const ChildRunResult w = RunChildToEnd(big, 1024);
  EXPECT_NE(w.exitCode, 0);
  // Bytes up to the limit may be written before the failure, so a file of exactly 1 MiB is fine.
  EXPECT_LE(fs::file_size(dir.path() + "/big"), 1u << 20);
}

TEST(ChildProcess, StartErrors) {
  ChildProcess child;
  ChildProcessOptions o;
  EXPECT_EQ(child.Start(o), winerr::kInvalidParameter);
  o.argv = {"sh", "-c", "true"};  // never looked up in PATH
  EXPECT_EQ(child.Start(o), winerr::kInvalidParameter);
  o.argv = {"/nonexistent/tool"};
  // A missing program is reported by Start itself, not by an exit code of a child that failed
  // later.
  EXPECT_EQ(child.Start(o), winerr::kFileNotFound);
}

TEST(ChildPipes, EveryEndIsCloseOnExec) {
  ChildPipes p;
  ASSERT_TRUE(CreateChildPipes(p));
  for (int fd : {p.inputRead, p.inputWrite, p.outputRead, p.outputWrite, p.errorRead, p.errorWrite}) {
    EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC);
  }
  p.CloseAll();
  // The number is reset as well as closed, so a second close cannot hit a descriptor that has
  // since been given the same number.
  EXPECT_EQ(p.outputRead, -1);
}

TEST(KillProcessByName, EndsOnlyTheProgramFolderCopy) {
  TempFolder root;
  const std::string programFolder = root.path() + "/program folder/";
  const std::string elsewhere = root.path() + "/elsewhere/";
  fs::create_directories(programFolder);
  fs::create_directories(elsewhere);
  // One copy to be ended and two that must live: the same name in another folder, and the same
  // folder with a small p.
  for (const std::string& copy : {programFolder + "Player", elsewhere + "Player", programFolder + "player"}) {
    fs::copy_file("/bin/sleep", copy);
  }
  ChildProcess target, sameName, otherCase;
  for (auto [child, path] : {std::pair{&target, programFolder + "Player"},
                             std::pair{&sameName, elsewhere + "Player"},
                             std::pair{&otherCase, programFolder + "player"}}) {
    ChildProcessOptions o;
    o.argv = {path, "60"};
    ASSERT_EQ(child->Start(o), 0);
  }
  // Start returns once the copy has reached its exec (posix_spawn waits for it).
  EXPECT_EQ(KillProcessByName(programFolder, "Player"), 0);
  int code = -1;
  EXPECT_TRUE(target.WaitFor(3000, &code));
  // SIGTERM is 15, so the code is 143: the program was asked to end, not killed outright.
  EXPECT_EQ(code, 128 + SIGTERM);
  // False means still running when the time is up. The 200 ms leave room for a stray signal to
  // take effect; the later waits can then be short.
  EXPECT_FALSE(sameName.WaitFor(200));
  EXPECT_FALSE(otherCase.WaitFor(10));

  // Finding no such process counts as success, while an empty folder is refused, as it would no
  // longer tell one Player from another.
  EXPECT_EQ(KillProcessByName(programFolder, "Missing"), 0);
  EXPECT_EQ(KillProcessByName("", "Player"), winerr::kInvalidParameter);
  // Makes sure the refused call with the empty folder did not reach the copy elsewhere.
  EXPECT_FALSE(sameName.WaitFor(10));
}

TEST(ChildProcess, UntrustedProgramsAreRefusedWhenTrustIsAsked) {
  TempFolder root;
  const std::string open = root.path() + "/open/", closed = root.path() + "/closed/";
  fs::create_directories(open);
  fs::create_directories(closed);
  ::chmod(open.c_str(), 0777);
  fs::copy_file("/bin/true", open + "tool");
  fs::copy_file("/bin/true", closed + "tool");
  fs::copy_file("/bin/true", closed + "writable");
  ::chmod((closed + "writable").c_str(), 0775);
  struct Case {
    std::string program;
    int32_t result;
  };
  // The second program is refused for its own group write bit, the third for its folder's mode
  // 0777 although the file itself is like the first.
  for (const Case& c : {Case{closed + "tool", 0}, Case{closed + "writable", winerr::kAccessDenied},
                        Case{open + "tool", winerr::kAccessDenied}}) {
    ChildProcessOptions o;
    o.argv = {c.program};
    o.trustedProgramOnly = true;
    ChildProcess child;
    EXPECT_EQ(child.Start(o), c.result) << c.program;
    // The same file starts once the rule is off, so the refusal came from the rule and not from a
    // copy that cannot run.
    o.trustedProgramOnly = false;
    ChildProcess anyway;
    EXPECT_EQ(anyway.Start(o), 0) << c.program;
  }
}
