// Children started as root for the person, or for a file from a damaged disk: real children,
// a real account made for the test (a primary group other than its user number, and a
// supplementary group), and what the child itself reads of its ids, groups and environment.
#include "platform/child_account.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/handed_file.h"
#include "platform/win_error.h"
#include "test_account.h"
#include "test_support.h"

namespace {

// Sets variables for the life of the object, and restores them.
class ScopedVariables {
 public:
  explicit ScopedVariables(std::vector<std::pair<std::string, std::string>> values) {
    for (const auto& [name, value] : values) {
      const char* old = std::getenv(name.c_str());
      saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  ~ScopedVariables() {
    for (const Saved& s : saved_) {
      if (s.had)
        ::setenv(s.name.c_str(), s.value.c_str(), 1);
      else
        ::unsetenv(s.name.c_str());
    }
  }

 private:
  struct Saved {
    std::string name;
    bool had;
    std::string value;
  };
  std::vector<Saved> saved_;
};

// What the child says of itself: its ids and groups as the kernel holds them, its working
// folder, then its environment, one line each.
struct Seen {
  int32_t startError = -1;
  std::vector<std::string> lines;
  bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
  bool HasPrefix(const std::string& prefix) const {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  }
  std::vector<unsigned> Groups() const {
    for (const std::string& l : lines) {
      if (l.rfind("Groups:", 0) != 0) continue;
      std::istringstream in(l.substr(7));
      std::vector<unsigned> groups;
      for (unsigned g; in >> g;) groups.push_back(g);
      std::sort(groups.begin(), groups.end());
      return groups;
    }
    return {0xFFFFFFFF};
  }
};

Seen AskChild(ChildRunsAs who) {
  ChildProcessOptions o;
  o.argv = {"/bin/sh", "-c", "grep -E '^(Uid|Gid|Groups):' /proc/self/status; echo \"cwd=$(pwd)\"; env"};
  o.runsAs = who;
  o.wallClockSeconds = 30;
  const ChildRunResult r = RunChildToEnd(o, 1 << 20);
  Seen seen;
  seen.startError = r.startError;
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) seen.lines.push_back(line);
  return seen;
}

std::string Ids(unsigned id) {
  const std::string n = std::to_string(id);
  return n + "\t" + n + "\t" + n + "\t" + n;
}

class ChildAccountTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the drop is taken as root only";
    if (!account.made()) GTEST_SKIP() << "no test account could be made";
    ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);
  }
  ScratchDir dir;
  TestAccount account{dir.File("home")};
  // Root's own variables, which no child of another account may see.
  ScopedVariables root{{{"DISPLAY", ":77"},
                        {"XAUTHORITY", dir.File("root-xauthority")},
                        {"SUDO_COMMAND", "/usr/bin/corv"},
                        {"MAIL", "/var/mail/root"},
                        {"XDG_CONFIG_HOME", "/root/.config"},
                        {"LANG", "C.UTF-8"}}};
};

}  // namespace

TEST_F(ChildAccountTest, TheDesktopUsersChildHasItsIdsGroupsHomeAndDisplay) {
  std::ofstream(dir.File("root-xauthority")) << "cookie";
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    SCOPED_TRACE(variable);
    const ScopedDesktopUser none(0);
    const ScopedVariables asker{{{variable, std::to_string(account.uid())}}};
    const Seen seen = AskChild(ChildRunsAs::DesktopUser);
    ASSERT_EQ(seen.startError, 0);
    EXPECT_TRUE(seen.Has("Uid:\t" + Ids(account.uid()))) << seen.lines.front();
    EXPECT_TRUE(seen.Has("Gid:\t" + Ids(account.gid())));
    EXPECT_EQ(seen.Groups(), (std::vector<unsigned>{account.gid(), account.extraGid()}));
    EXPECT_TRUE(seen.Has("cwd=" + account.home()));
    EXPECT_TRUE(seen.Has("HOME=" + account.home()));
    EXPECT_TRUE(seen.Has("USER=" + account.name()));
    EXPECT_TRUE(seen.Has("DISPLAY=:77"));
    EXPECT_TRUE(seen.Has("LANG=C.UTF-8"));
    for (const char* rootOnly : {"XAUTHORITY=", "SUDO_", "PKEXEC_UID=", "MAIL=", "XDG_CONFIG_HOME="})
      EXPECT_FALSE(seen.HasPrefix(rootOnly)) << rootOnly;
  }
  // The user's own X authority file is handed on.
  const std::string own = account.home() + "/.Xauthority";
  std::ofstream(own) << "cookie";
  ASSERT_EQ(::chown(own.c_str(), account.uid(), account.gid()), 0);
  const ScopedDesktopUser desktop(account.uid());
  const ScopedVariables xauthority{{{"XAUTHORITY", own}}};
  EXPECT_TRUE(AskChild(ChildRunsAs::DesktopUser).Has("XAUTHORITY=" + own));
}

TEST_F(ChildAccountTest, WithoutADesktopUserNothingStartsForThePerson) {
  const ScopedDesktopUser none(0);
  EXPECT_FALSE(CanStartForDesktopUser());
  const std::string marker = dir.File("started");
  ChildProcessOptions o;
  o.argv = {"/bin/sh", "-c", "echo > '" + marker + "'"};
  o.runsAs = ChildRunsAs::DesktopUser;
  ChildProcess child;
  EXPECT_EQ(child.Start(o), winerr::kNoSuchUser);
  EXPECT_FALSE(std::filesystem::exists(marker));
  // A desktop user named as root, or one without an account, is no desktop user either.
  for (const char* uid : {"0", "4294967294"}) {
    const ScopedVariables asker{{{"PKEXEC_UID", uid}}};
    EXPECT_FALSE(CanStartForDesktopUser()) << uid;
    EXPECT_EQ(AskChild(ChildRunsAs::DesktopUser).startError, winerr::kNoSuchUser) << uid;
  }
  const ScopedDesktopUser desktop(account.uid());
  EXPECT_TRUE(CanStartForDesktopUser());
}

// The companions' account: nobody's ids, no groups, no display, whoever the desktop user is;
// and our own ids for a child that asks for none.
TEST_F(ChildAccountTest, AnUnprivilegedChildOwnsNothingOfOurs) {
  const ScopedDesktopUser desktop(account.uid());
  const Seen seen = AskChild(ChildRunsAs::Unprivileged);
  ASSERT_EQ(seen.startError, 0);
  EXPECT_TRUE(seen.Has("Uid:\t" + Ids(65534)));
  EXPECT_TRUE(seen.Has("Gid:\t" + Ids(65534)));
  EXPECT_TRUE(seen.Groups().empty());
  EXPECT_TRUE(seen.Has("HOME=/"));
  EXPECT_TRUE(seen.Has("cwd=/"));
  EXPECT_FALSE(seen.HasPrefix("DISPLAY="));
  EXPECT_TRUE(AskChild(ChildRunsAs::Caller).Has("Uid:\t" + Ids(0)));
}

// A file only root may read, handed on by descriptor, is read by the child under its own name,
// while another such file stays closed to it; the copy it reads has no name anywhere.
TEST_F(ChildAccountTest, AHandedFileIsReadableAndRootsFilesAreNot) {
  const std::string input = dir.File("input.gz"), secret = dir.File("secret");
  for (const std::string& path : {input, secret}) {
    std::ofstream(path) << (path == input ? "handed bytes" : "root only");
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }
  for (HandedFile::Naming naming : {HandedFile::Naming::Descriptor, HandedFile::Naming::KeepName}) {
    for (ChildRunsAs who : {ChildRunsAs::Unprivileged, ChildRunsAs::DesktopUser}) {
      const ScopedDesktopUser desktop(account.uid());
      HandedFile handed;
      ASSERT_EQ(handed.Prepare(input, who, naming), 0);
      ChildProcessOptions o;
      o.argv = {"/bin/sh", "-c", "cat \"$1\"; echo \" name=${1##*/}\"; cat \"$2\" || echo refused", "sh",
                handed.ChildPath(), secret};
      o.runsAs = who;
      o.handOn = handed.Descriptors();
      const ChildRunResult r = RunChildToEnd(o, 1 << 16);
      ASSERT_EQ(r.startError, 0);
      const std::string name = naming == HandedFile::Naming::KeepName ? "input.gz" : "3";
      EXPECT_EQ(r.output, "handed bytes name=" + name + "\nrefused\n");
    }
  }
  // Nothing is left beside the input.
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"home", "input.gz", "secret"}));
}

// A dropped child holds none of our descriptors beyond those handed on, whether they lie below
// or above the one its start reports through; nor may it write into a copy handed to it.
TEST_F(ChildAccountTest, ADroppedChildHoldsOnlyWhatIsHandedOn) {
  const std::string input = dir.File("input.doc");
  std::ofstream(input) << "handed bytes";
  ASSERT_EQ(::chmod(input.c_str(), 0600), 0);
  // Opened without close-on-exec, as a careless library would.
  const int low = ::open("/dev/zero", O_RDONLY);
  const int high = ::fcntl(low, F_DUPFD, 200);
  ASSERT_GE(low, 0);
  ASSERT_GE(high, 200);
  for (ChildRunsAs who : {ChildRunsAs::Unprivileged, ChildRunsAs::DesktopUser}) {
    SCOPED_TRACE(static_cast<int>(who));
    const ScopedDesktopUser desktop(account.uid());
    HandedFile handed;
    ASSERT_EQ(handed.Prepare(input, who, HandedFile::Naming::Descriptor), 0);
    ChildProcessOptions o;
    o.argv = {"/bin/sh", "-c",
              "for n in $(seq 3 300); do [ -e /proc/$$/fd/$n ] && echo open $n; done;"
              "{ echo changed >&3; } 2>/dev/null && echo wrote; cat /proc/$$/fd/3"};
    o.runsAs = who;
    o.handOn = handed.Descriptors();
    const ChildRunResult r = RunChildToEnd(o, 1 << 16);
    ASSERT_EQ(r.startError, 0);
    EXPECT_EQ(r.output, "open 3\nhanded bytes");
  }
  ::close(low);
  ::close(high);
}

// A user database whose "nobody" has root's user or group: the companions take nobody's usual
// ids, never root's.
TEST_F(ChildAccountTest, ANobodyOfRootsIdsIsNotTaken) {
  for (const char* entry : {"nobody:x:65534:0:nobody:/nonexistent:/usr/sbin/nologin",
                            "nobody:x:0:65534:nobody:/nonexistent:/usr/sbin/nologin"}) {
    SCOPED_TRACE(entry);
    std::ifstream in("/etc/passwd");
    std::ostringstream database;
    database << entry << "\n";
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("nobody:", 0) != 0) database << line << "\n";
    }
    const std::string copy = dir.File("passwd");
    std::ofstream(copy) << database.str();
    ASSERT_EQ(::chmod(copy.c_str(), 0644), 0);
    // In place of the test account's database (a file it unlinked once mounted, which no mount
    // may cover), in this thread's mount namespace only; the account is not asked for again.
    ::umount2("/etc/passwd", MNT_DETACH);
    ASSERT_EQ(::mount(copy.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    const Seen seen = AskChild(ChildRunsAs::Unprivileged);
    ::umount2("/etc/passwd", MNT_DETACH);
    ASSERT_EQ(seen.startError, 0);
    EXPECT_TRUE(seen.Has("Uid:\t" + Ids(65534)));
    EXPECT_TRUE(seen.Has("Gid:\t" + Ids(65534)));
    EXPECT_TRUE(seen.Groups().empty());
  }
}
