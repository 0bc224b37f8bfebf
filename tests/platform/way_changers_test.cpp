// Run as root, who can change the way to a folder counts every account that may write a step:
// the members of a group that may (by their own group and by the group's list), and the users
// and groups an ACL entry lets write. The output folder's identity, the data folder's rule and
// the trusted program's rule see the same changers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/file_identity.h"
#include "platform/root_owned_path.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "user_race.h"

namespace {

constexpr uid_t kA = kMemberA, kB = kMemberB;
constexpr gid_t kAsGroup = kGroupOfA, kBsGroup = kGroupOfB, kAlone = kGroupOfAAlone;

class WayChangersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "folders of other users need root rights";
    if (!members_.ok()) GTEST_SKIP() << "no user database of the test's own (mount namespaces)";
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  }
  std::string Folder(const std::string& name, mode_t mode, uid_t owner, gid_t group,
                     const std::string& acl = "") {
    const std::string path = dir_.File(name);
    EXPECT_EQ(mkdir(path.c_str(), mode), 0) << path;
    EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
    EXPECT_EQ(lchown(path.c_str(), owner, group), 0) << path;
    if (!acl.empty()) {
      EXPECT_EQ(RunCommand("setfacl -m '" + acl + "' '" + path + "'"), 0) << acl;
    }
    return path;
  }
  std::string Link(const std::string& at, const std::string& to, uid_t owner) {
    EXPECT_EQ(symlink(to.c_str(), at.c_str()), 0) << at;
    EXPECT_EQ(lchown(at.c_str(), owner, owner), 0) << at;
    return at;
  }

  ScratchDir dir_;
  TwoMembers members_{dir_.File("accounts")};
  ScopedVariable sudo_{"SUDO_UID", std::nullopt};
  ScopedVariable pkexec_{"PKEXEC_UID", std::to_string(kA)};  // A asked
};

// B's link to A's private folder, in a folder that B may change through a group or an ACL
// entry: two users can change the way, so it is refused, though A is in the folder's group.
TEST_F(WayChangersTest, EveryGroupMemberAndEveryAclEntryThatMayWriteIsAChanger) {
  const std::string as = Folder("a", 0700, kA, kAsGroup);
  struct Case {
    std::string folder;
    int32_t refusal;
    uid_t uid;
  };
  const std::vector<Case> cases = {
      // B in A's own group by the group's list, B's own group listing A.
      {Link(Folder("by-list", 0775, 0, kAsGroup) + "/blink", as, kB), winerr::kInvalidOwner, 0},
      {Link(Folder("by-own-group", 0775, 0, kBsGroup) + "/blink", as, kB), winerr::kInvalidOwner, 0},
      // A group of A's alone, with B named by an ACL entry, or B's group named by one.
      {Link(Folder("acl-user", 0755, 0, kAlone, "u:4321:rwx") + "/blink", as, kB), winerr::kInvalidOwner, 0},
      {Link(Folder("acl-group", 0755, 0, kAlone, "g:4331:rwx") + "/blink", as, kB), winerr::kInvalidOwner, 0},
      {Folder("acl-on-as", 0755, kA, kAsGroup, "u:4321:rwx") + "/new", winerr::kInvalidOwner, 0},
      // An entry the mask takes write from gives none.
      {Folder("masked", 0755, kA, kAlone, "u:4321:rwx,m::rx"), 0, kA},
      // A group with A alone in it, A the desktop user: A.
      {Folder("alone", 0775, 0, kAlone) + "/new", 0, kA},
      {Link(Folder("alone-link", 0775, 0, kAlone) + "/alink", as, kA), 0, kA},
  };
  for (const Case& c : cases) {
    const FileIdentity identity = IdentityToWorkIn(c.folder);
    EXPECT_EQ(identity.refusal, c.refusal) << c.folder;
    EXPECT_EQ(identity.uid, c.uid) << c.folder;
    EXPECT_EQ(identity.switches, c.uid != 0) << c.folder;
  }
}

// The three rules over the same folders: root's alone (an ACL entry naming root only), or
// changed by B through an ACL entry, by a group through one, or by a group's members.
TEST_F(WayChangersTest, TheDataFolderAndTheTrustedProgramSeeTheSameChangers) {
  struct Case {
    std::string folder;
    bool rootsAlone;
    int32_t refusal;
    uid_t uid;
  };
  const std::vector<Case> cases = {
      {Folder("roots", 0755, 0, 0, "u:0:rwx"), true, 0, 0},
      {Folder("acl-user", 0755, 0, 0, "u:4321:rwx"), false, 0, kB},
      {Folder("acl-group", 0755, 0, 0, "g:4331:rwx"), false, winerr::kInvalidOwner, 0},
      {Folder("group", 0775, 0, kAsGroup), false, winerr::kInvalidOwner, 0},
      {Folder("alone", 0775, 0, kAlone), false, 0, kA},
  };
  for (const Case& c : cases) {
    const std::string tool = c.folder + "/tool";
    std::filesystem::copy_file("/bin/true", tool);
    ASSERT_EQ(chmod(tool.c_str(), 0755), 0);
    EXPECT_EQ(OnlyRootCanChange(c.folder), c.rootsAlone) << c.folder;
    EXPECT_EQ(OnlyRootCanChange(c.folder + "/new"), c.rootsAlone) << c.folder;
    EXPECT_EQ(IsTrustedProgramFile(tool), c.rootsAlone) << tool;
    const FileIdentity identity = IdentityToWorkIn(c.folder);
    EXPECT_EQ(identity.refusal, c.refusal) << c.folder;
    EXPECT_EQ(identity.uid, c.uid) << c.folder;
  }
  // The whole way counts, not the file and its folder alone: root's folder in B's.
  const std::string inBs = Folder("bs", 0755, kB, kBsGroup) + "/roots";
  ASSERT_EQ(mkdir(inBs.c_str(), 0755), 0);
  std::filesystem::copy_file("/bin/true", inBs + "/tool");
  EXPECT_FALSE(IsTrustedProgramFile(inBs + "/tool"));
  EXPECT_FALSE(OnlyRootCanChange(inBs));
  // A file that B may write through its ACL, in root's folder; a link to root's tool is its tool.
  const std::string roots = dir_.File("roots");
  ASSERT_EQ(RunCommand("setfacl -m u:4321:rwx '" + roots + "/tool'"), 0);
  EXPECT_FALSE(IsTrustedProgramFile(roots + "/tool"));
  std::filesystem::copy_file("/bin/true", roots + "/other");
  ASSERT_EQ(symlink("other", (roots + "/link").c_str()), 0);
  EXPECT_TRUE(IsTrustedProgramFile(roots + "/link"));
  EXPECT_FALSE(IsTrustedProgramFile(roots));
  EXPECT_FALSE(IsTrustedProgramFile(roots + "/missing"));
}

}  // namespace
