// Whether only root can change a path: a ".." after parts still to be made climbs out of
// exactly as many of them as it passes, and back into what exists; below a part still to be
// made nothing is looked up in the folder above it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "platform/root_owned_path.h"
#include "test_support.h"
#include "user_race.h"

namespace {

TEST(OnlyRootCanChange, DotDotClimbsOutOfTheMissingPartsOneByOne) {
  if (!RunningAsRoot()) GTEST_SKIP() << "the folders must be root's";
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const std::string closed = dir.File("closed");
  ASSERT_EQ(mkdir(closed.c_str(), 0755), 0);
  const std::string open = closed + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  // A file of a user's in a sticky folder open to all, where a folder is to be: the user may
  // put a folder of its own in its place.
  const std::string sticky = closed + "/sticky";
  ASSERT_EQ(mkdir(sticky.c_str(), 01777), 0);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  WriteFileBytes(sticky + "/users", {1});
  GiveToRacingUser(sticky + "/users");
  WriteFileBytes(sticky + "/roots", {1});
  struct Case {
    std::string path;
    bool rootsAlone;
  };
  for (const Case& c : {Case{closed, true}, Case{open, false}, Case{closed + "/m/n", true},
                        Case{closed + "/m/n/../..", true}, Case{closed + "/m/n/../../open", false},
                        Case{closed + "/m/../open", false}, Case{closed + "/m/n/../../new", true},
                        Case{closed + "/m/n/../open", true}, Case{open + "/m/..", false},
                        Case{closed + "/m/open/x", true}, Case{sticky + "/users/below", false},
                        Case{sticky + "/roots/below", true}})
    EXPECT_EQ(OnlyRootCanChange(c.path), c.rootsAlone) << c.path;
}

}  // namespace
