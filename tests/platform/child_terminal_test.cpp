// A child never reaches the terminal the program was started from: a real pty is made the
// controlling terminal of a forked copy of the test (a session of its own, TIOCSCTTY, the pty
// as its standard descriptors, as a shell would start the program), which starts a child
// through ChildProcess; the child tries to open /dev/tty and to push a key into the terminal
// (TIOCSTI) through every standard descriptor, for a child of our own ids and, as root, for
// children dropped to nobody and to the desktop user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/child_process.h"
#include "test_account.h"
#include "test_support.h"

namespace {

// What the child reaches, in one line: "tty" when /dev/tty opens, "pushed-..." when a key went
// in, and whether it leads a session of its own.
constexpr const char* kProbe = R"(
import fcntl, os, termios
seen = []
try:
    fd = os.open('/dev/tty', os.O_RDWR | os.O_NOCTTY)
    seen.append('tty')
    try:
        fcntl.ioctl(fd, termios.TIOCSTI, b'#')
        seen.append('pushed-tty')
    except OSError:
        pass
except OSError:
    pass
for fd in (0, 1, 2):
    try:
        fcntl.ioctl(fd, termios.TIOCSTI, b'#')
        seen.append('pushed-%d' % fd)
    except OSError:
        pass
seen.append('own-session' if os.getsid(0) == os.getpid() else 'our-session')
print(' '.join(seen))
)";

struct Reached {
  bool ran = false;       // the forked copy had its terminal and started the child
  std::string childSays;  // the probe's line, or why nothing ran
};

// In the forked copy: the pty as its controlling terminal and its standard descriptors, then
// the child of `options`; its line goes back through `report`.
[[noreturn]] void StartFromTerminal(ChildProcessOptions options, int report) {
  auto say = [report](const std::string& text) {
    if (::write(report, text.data(), text.size()) < 0) _exit(3);
  };
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (::setsid() < 0 || master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    say("no pty");
    _exit(1);
  }
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  if (terminal < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0 || ::open("/dev/tty", O_RDWR) < 0) {
    say("no controlling terminal");
    _exit(1);
  }
  say("terminal ");
  for (int fd = 0; fd <= 2; ++fd) ::dup2(terminal, fd);
  const ChildRunResult r = RunChildToEnd(options, 4096);
  say(r.startError != 0 ? "start error " + std::to_string(r.startError)
                        : r.output + r.error + "exit " + std::to_string(r.exitCode));
  _exit(0);
}

Reached ReachedFromTerminal(ChildProcessOptions options) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return {};
  const pid_t copy = ::fork();
  if (copy == 0) {
    ::close(report[0]);
    StartFromTerminal(std::move(options), report[1]);
  }
  ::close(report[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  while (copy > 0 && ::waitpid(copy, &status, 0) < 0 && errno == EINTR) {
  }
  Reached reached;
  const std::string ready = "terminal ";
  reached.ran = said.rfind(ready, 0) == 0;
  reached.childSays = reached.ran ? said.substr(ready.size()) : said;
  return reached;
}

ChildProcessOptions Probe(ChildRunsAs who) {
  ChildProcessOptions o;
  o.argv = {"/usr/bin/python3", "-c", kProbe};
  o.runsAs = who;
  o.wallClockSeconds = 30;
  return o;
}

void ExpectOutOfReach(ChildProcessOptions options) {
  const Reached reached = ReachedFromTerminal(std::move(options));
  ASSERT_TRUE(reached.ran) << reached.childSays;
  EXPECT_EQ(reached.childSays, "own-session\nexit 0");
}

}  // namespace

TEST(ChildTerminal, AChildOfOurIdsCannotReachOurTerminal) {
  ChildProcessOptions o = Probe(ChildRunsAs::Caller);
  ExpectOutOfReach(o);
  // Nor with its output and error going nowhere.
  o.captureOutput = false;
  o.captureError = false;
  o.argv[2] = std::string(kProbe) + "\nimport sys; sys.exit(0 if seen == ['own-session'] else 1)\n";
  const Reached quiet = ReachedFromTerminal(o);
  ASSERT_TRUE(quiet.ran) << quiet.childSays;
  EXPECT_EQ(quiet.childSays, "exit 0");
}

TEST(ChildTerminal, ADroppedChildCannotReachOurTerminal) {
  if (::geteuid() != 0) GTEST_SKIP() << "children are dropped to another account as root only";
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  ExpectOutOfReach(Probe(ChildRunsAs::Unprivileged));
  TestAccount account(dir.File("home"));
  if (!account.made()) GTEST_SKIP() << "no test account could be made";
  const ScopedDesktopUser desktop(account.uid());
  ExpectOutOfReach(Probe(ChildRunsAs::DesktopUser));
}
