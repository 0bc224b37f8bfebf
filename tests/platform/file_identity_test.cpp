// Run as root, the identity that work in a folder is done with: whose it is, and that the
// kernel then refuses on this thread what that user could not do, while other threads and the
// work afterwards keep root's rights.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <future>
#include <vector>

#include "platform/file_identity.h"
#include "platform/folder_write_check.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "user_race.h"

namespace {

// Makes `name` in `folder` as the thread is now: its owner, or -1 and errno's value negated.
long MakeFileIn(const std::string& folder, const char* name) {
  const std::string path = folder + "/" + name;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return -errno;
  struct stat st {};
  ::fstat(fd, &st);
  ::close(fd);
  return static_cast<long>(st.st_uid);
}

std::vector<gid_t> ThreadGroups() {
  std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
  groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
  return groups;
}

class FileIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "taking another user's identity needs root rights";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);  // the user reaches the folders below
  }
  std::string Folder(const std::string& name, mode_t mode, uid_t owner = 0, gid_t group = 0) {
    const std::string path = dir_.File(name);
    EXPECT_EQ(mkdir(path.c_str(), mode), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(lchown(path.c_str(), owner, group), 0);
    return path;
  }

  ScopedVariable sudo_{"SUDO_UID", std::nullopt};
  ScopedVariable pkexec_{"PKEXEC_UID", std::nullopt};
  ScratchDir dir_;
};

TEST_F(FileIdentityTest, TheFoldersOwnerOrTheDesktopUserOrNobody) {
  const std::string users = Folder("users", 0755, kRacingUser, kRacingUser);
  const std::string roots = Folder("roots", 0755);
  const std::string open = Folder("open", 0777);
  const std::string inUsers = users + "/roots";
  ASSERT_EQ(mkdir(inUsers.c_str(), 0755), 0);
  const std::string link = dir_.File("link");
  ASSERT_EQ(symlink(users.c_str(), link.c_str()), 0);

  // Only root can change the way to it: root's own rights, nothing switched.
  for (const std::string& folder : {roots, roots + "/not/made/yet"}) {
    const FileIdentity own = IdentityToWorkIn(folder);
    EXPECT_FALSE(own.switches) << folder;
    EXPECT_EQ(own.refusal, 0) << folder;
  }
  // The owner's, also through a link, for a folder still to be made in it and for root's folder
  // in it (the owner can change the way there).
  for (const std::string& folder : {users, users + "/not/made", link + "/new", inUsers}) {
    const FileIdentity user = IdentityToWorkIn(folder);
    EXPECT_TRUE(user.switches) << folder;
    EXPECT_EQ(user.uid, kRacingUser) << folder;
    EXPECT_EQ(user.gid, kRacingUser) << folder;
    EXPECT_EQ(user.refusal, 0) << folder;
  }
  // Root's folder that others can change, or can change the way to: nobody without a desktop
  // user, the desktop user with one (pkexec's before sudo's).
  for (const std::string& folder : {open, open + "/new"}) {
    SCOPED_TRACE(folder);
    EXPECT_EQ(IdentityToWorkIn(folder).refusal, winerr::kNoSuchUser);
    {
      const ScopedVariable sudo("SUDO_UID", std::to_string(kRacingUser));
      const FileIdentity desktop = IdentityToWorkIn(folder);
      EXPECT_EQ(desktop.refusal, 0);
      EXPECT_TRUE(desktop.switches);
      EXPECT_EQ(desktop.uid, kRacingUser);
      const ScopedVariable pkexec("PKEXEC_UID", "1");
      EXPECT_EQ(IdentityToWorkIn(folder).uid, 1u);
      const ScopedVariable rootsOwn("PKEXEC_UID", "0");
      EXPECT_EQ(IdentityToWorkIn(folder).uid, kRacingUser);
    }
  }
}

// Whose the identity is comes from everyone who can change the way, not from where it ends:
// one user's link to another user's folder is refused, root's folder on the way changes
// nothing, and a folder of root's that others cannot change passes.
TEST_F(FileIdentityTest, WhoCanChangeTheWayDecidesNotWhereItEnds) {
  const std::string a = Folder("a", 0700, kUserWithoutAccount, kUserWithoutAccount);
  const std::string b = Folder("b", 0755, kRacingUser, kRacingUser);
  const std::string link = b + "/to-a";
  ASSERT_EQ(symlink(a.c_str(), link.c_str()), 0);
  ASSERT_EQ(lchown(link.c_str(), kRacingUser, kRacingUser), 0);
  const std::string relative = b + "/up";
  ASSERT_EQ(symlink("../a", relative.c_str()), 0);
  const std::string inB = b + "/a-in-b";
  ASSERT_EQ(mkdir(inB.c_str(), 0755), 0);
  ASSERT_EQ(chown(inB.c_str(), kUserWithoutAccount, kUserWithoutAccount), 0);
  const std::string x = Folder("x", 0700);
  const std::string u = x + "/u";
  ASSERT_EQ(mkdir(u.c_str(), 0755), 0);
  ASSERT_EQ(chown(u.c_str(), kRacingUser, kRacingUser), 0);
  // A link of the user's in a sticky folder open to all, and root's folder open to a group the
  // user is not in.
  const std::string sticky = Folder("sticky", 01777);
  ASSERT_EQ(symlink(a.c_str(), (sticky + "/to-a").c_str()), 0);
  ASSERT_EQ(lchown((sticky + "/to-a").c_str(), kRacingUser, kRacingUser), 0);
  const std::string grouped = Folder("grouped", 0775, 0, kUserWithoutAccount + 1);
  ASSERT_EQ(mkdir((grouped + "/mine").c_str(), 0755), 0);
  ASSERT_EQ(chown((grouped + "/mine").c_str(), kRacingUser, kRacingUser), 0);
  // A user's folder open to all: anyone may have planted the way there, so it is only the
  // desktop user's to work in.
  const std::string othersOpen = Folder("others-open", 0777, kUserWithoutAccount, kUserWithoutAccount);
  const std::string desktopsOpen = Folder("desktops-open", 0777, kRacingUser, kRacingUser);
  const ScopedVariable sudo("SUDO_UID", std::to_string(kRacingUser));  // known, and no help
  for (const std::string& folder : {link, link + "/new", relative, inB, b + "/../b/a-in-b/new", a + "/../b/to-a",
                                    sticky + "/to-a", grouped + "/mine", othersOpen, othersOpen + "/new"}) {
    EXPECT_EQ(IdentityToWorkIn(folder).refusal, winerr::kInvalidOwner) << folder;
    EXPECT_FALSE(IdentityToWorkIn(folder).switches) << folder;
  }
  struct Case {
    std::string folder;
    uid_t uid;
  };
  // A ".." out of two parts still to be made lands in b, out of one in the one to make.
  for (const Case& c : {Case{a, kUserWithoutAccount}, Case{a + "/new", kUserWithoutAccount},
                        Case{u, kRacingUser}, Case{u + "/new/..", kRacingUser},
                        Case{b + "/m/n/../..", kRacingUser}, Case{x + "/m/n/../..", 0},
                        Case{x + "/m/n/..", 0}, Case{x + "/u/../m", 0}, Case{a + "/../x/u", kRacingUser},
                        Case{desktopsOpen + "/new", kRacingUser}}) {
    const FileIdentity identity = IdentityToWorkIn(c.folder);
    EXPECT_EQ(identity.refusal, 0) << c.folder;
    EXPECT_EQ(identity.switches, c.uid != 0) << c.folder;
    EXPECT_EQ(identity.uid, c.uid) << c.folder;
  }
  // Without an account: the group of its folder, never root's.
  EXPECT_EQ(IdentityToWorkIn(a).gid, kUserWithoutAccount);
  EXPECT_EQ(IdentityToWorkIn(a).groups, std::vector<gid_t>{kUserWithoutAccount});
  const std::string rootsGroup = Folder("roots-group", 0770, kUserWithoutAccount, 0);
  EXPECT_EQ(IdentityToWorkIn(rootsGroup).refusal, winerr::kNoSuchUser);
  EXPECT_EQ(IdentityToWorkIn(rootsGroup + "/new").refusal, winerr::kNoSuchUser);
  // Links that never end.
  const std::string loop = dir_.File("loop");
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  EXPECT_EQ(IdentityToWorkIn(loop).refusal, ErrnoToWinError(ELOOP));

  // A user's folder below one only root may enter: reached by root's walk, worked in as the
  // user; the ".." leaves the part made last as the system will.
  {
    const FolderWay way(u + "/new");
    const ScopedFileIdentity as(way.identity());
    EXPECT_EQ(CheckFolderWritable(way), 0);
    EXPECT_EQ(CheckFolderWritable(u + "/new"), winerr::kAccessDenied);  // by name: x is closed to it
  }
  {
    const OutputRoot root(u + "/made/n/..", FolderWay(u + "/made/n/.."));
    ASSERT_EQ(root.error(), 0);
    OutputFile file;
    ASSERT_EQ(file.Open(u + "/made/n/../f.bin"), 0);
    ASSERT_EQ(file.Write("x", 1), 0);
    ASSERT_EQ(file.Close(), 0);
  }
  EXPECT_FALSE(std::filesystem::exists(u + "/made/n"));
  for (const std::string& made : {u + "/made", u + "/made/f.bin"}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_uid, kRacingUser) << made;
  }
  // Refused: nothing made where the link leads, nor in b.
  {
    const OutputRoot root(link + "/made", FolderWay(link + "/made"));
    EXPECT_EQ(root.error(), winerr::kInvalidOwner);
    OutputFile file;
    EXPECT_NE(file.Open(link + "/made/f.bin"), 0);
    EXPECT_NE(CreateOutputFolder(link + "/made/sub"), 0);
  }
  EXPECT_TRUE(std::filesystem::is_empty(a));
}

// A user whose group is not its number and who is in a group beside it: the identity has that
// group and the other, files made are of that group, and the other group's folder opens to it.
TEST_F(FileIdentityTest, TheUsersGroupAndItsOtherGroupsAreTakenNotItsNumber) {
  constexpr uid_t kTester = 4300;
  constexpr gid_t kTestersGroup = 4301, kOtherGroup = 4302;
  const ScopedUserDatabase accounts(dir_.File("accounts"), "corvtester:x:4300:4301::/nonexistent:/usr/sbin/nologin\n",
                                    "corvtesters:x:4301:\ncorvothers:x:4302:corvtester\n");
  if (!accounts.ok()) GTEST_SKIP() << "no user database of the test's own (mount namespaces)";
  const std::string home = Folder("tester", 0755, kTester, kTestersGroup);
  const std::string others = Folder("others", 0770, 0, kOtherGroup);
  const std::string shared = Folder("shared", 0775, 0, kOtherGroup);
  const std::string inShared = shared + "/tester";
  ASSERT_EQ(mkdir(inShared.c_str(), 0755), 0);
  ASSERT_EQ(chown(inShared.c_str(), kTester, kTestersGroup), 0);
  for (const std::string& folder : {home, home + "/new", inShared}) {
    const FileIdentity identity = IdentityToWorkIn(folder);
    ASSERT_EQ(identity.refusal, 0) << folder;
    EXPECT_EQ(identity.uid, kTester) << folder;
    EXPECT_EQ(identity.gid, kTestersGroup) << folder;
    EXPECT_EQ(identity.groups, (std::vector<gid_t>{kTestersGroup, kOtherGroup})) << folder;
  }
  const FileIdentity identity = IdentityToWorkIn(home);
  {
    const ScopedFileIdentity as(identity);
    ASSERT_EQ(as.error(), 0);
    EXPECT_EQ(ThreadGroups(), identity.groups);
    EXPECT_EQ(MakeFileIn(home, "mine"), static_cast<long>(kTester));
    EXPECT_EQ(MakeFileIn(others, "theirs"), static_cast<long>(kTester));
  }
  for (const std::string& made : {home + "/mine", others + "/theirs"}) {
    struct stat st {};
    ASSERT_EQ(lstat(made.c_str(), &st), 0) << made;
    EXPECT_EQ(st.st_gid, kTestersGroup) << made;
  }
}

// The everyday use, run by a plain user: the root and its files are the process's own, and a
// folder that user may not write in is refused with nothing made.
TEST_F(FileIdentityTest, APlainUserWritesBelowItsOwnRootAndNotInRootsFolder) {
  const std::string users = Folder("users", 0755, kRacingUser, kRacingUser);
  const std::string roots = Folder("roots", 0755);
  const std::string made = users + "/made";
  const std::string inRoots = roots + "/made";
  const pid_t child = ForkAsUser(kRacingUser, [&] {
    {
      const OutputRoot root(made, FolderWay(made));
      if (root.error() != 0 || root.identity().switches) return 10;
      OutputFile file;
      if (CreateOutputFolder(made + "/sub") != 0 || file.Open(made + "/sub/f.bin") != 0) return 11;
      if (file.Write("data", 4) != 0 || file.Close() != 0) return 12;
    }
    const OutputRoot refused(inRoots, FolderWay(inRoots));
    OutputFile file;
    if (refused.error() != winerr::kAccessDenied || file.Open(inRoots + "/f.bin") == 0) return 13;
    return 0;
  });
  ASSERT_GT(child, 0);
  EXPECT_EQ(WaitForChild(child), 0);
  struct stat st {};
  ASSERT_EQ(lstat((made + "/sub/f.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kRacingUser);
  EXPECT_EQ(st.st_size, 4);
  EXPECT_TRUE(std::filesystem::is_empty(roots));
}

// The kernel refuses what the user could not do on this thread only, root's supplementary
// groups included, and after the scope root's rights are back.
TEST_F(FileIdentityTest, TheThreadWorksAsTheUserAndNoOtherThreadDoes) {
  const std::string roots = Folder("roots", 0755);
  const std::string open = Folder("open", 0777);
  constexpr gid_t kRootsGroup = 4242;
  const std::string groups = Folder("group", 0770, 0, kRootsGroup);
  // Root's thread in a group that gives it that folder; the user is not in it.
  const std::vector<gid_t> before = ThreadGroups();
  const std::vector<gid_t> withGroup{kRootsGroup};
  ASSERT_EQ(syscall(SYS_setgroups, withGroup.size(), withGroup.data()), 0);

  FileIdentity user;
  user.switches = true;
  user.uid = kRacingUser;
  user.gid = kRacingUser;
  user.groups = {kRacingUser};
  // A thread that was there before (a new one starts with its creator's identity).
  std::promise<void> go;
  std::future<long> otherThread = std::async(std::launch::async, [&, started = go.get_future()]() mutable {
    started.wait();
    return MakeFileIn(roots, "other-thread");
  });
  {
    const ScopedFileIdentity as(user);
    ASSERT_EQ(as.error(), 0);
    EXPECT_EQ(MakeFileIn(roots, "as-user"), -EACCES);
    EXPECT_EQ(MakeFileIn(groups, "as-user"), -EACCES);
    EXPECT_EQ(MakeFileIn(open, "as-user"), static_cast<long>(kRacingUser));
    EXPECT_EQ(ThreadGroups(), user.groups);
    go.set_value();
    EXPECT_EQ(otherThread.get(), 0);
  }
  EXPECT_EQ(ThreadGroups(), withGroup);
  EXPECT_EQ(MakeFileIn(roots, "after"), 0);
  EXPECT_EQ(MakeFileIn(groups, "after"), 0);
  ASSERT_EQ(syscall(SYS_setgroups, before.size(), before.data()), 0);

  // A refusal takes no identity and says why.
  FileIdentity nobody;
  nobody.refusal = winerr::kNoSuchUser;
  const ScopedFileIdentity refused(nobody);
  EXPECT_EQ(refused.error(), winerr::kNoSuchUser);
  EXPECT_EQ(MakeFileIn(roots, "refused"), 0);  // nothing switched: the caller does no work
}

// A thread that may not change its file-system user (no CAP_SETUID) takes no identity at all
// rather than working on with root's rights.
TEST_F(FileIdentityTest, AnIdentityThatCannotBeTakenIsAnError) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] {};
  ASSERT_EQ(syscall(SYS_capget, &header, caps), 0);
  const __user_cap_data_struct saved[2] = {caps[0], caps[1]};
  caps[0].effective &= ~(1u << CAP_SETUID);
  ASSERT_EQ(syscall(SYS_capset, &header, caps), 0);
  FileIdentity user;
  user.switches = true;
  user.uid = kRacingUser;
  user.gid = kRacingUser;
  user.groups = {kRacingUser};
  const std::vector<gid_t> groups = ThreadGroups();
  int32_t error = 0;
  {
    const ScopedFileIdentity as(user);
    error = as.error();
  }
  ASSERT_EQ(syscall(SYS_capset, &header, saved), 0);
  EXPECT_NE(error, 0);
  EXPECT_EQ(ThreadGroups(), groups);
  EXPECT_EQ(MakeFileIn(Folder("roots", 0755), "after"), 0);
}

}  // namespace
