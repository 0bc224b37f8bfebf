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

#include <string>
#include <future>
#include <vector>

#include "platform/file_identity.h"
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
