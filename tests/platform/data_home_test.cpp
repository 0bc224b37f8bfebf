#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/data_folder.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"
#include "test_support.h"
#include "user_race.h"

namespace {

// Started through pkexec (PKEXEC_UID names the user who asked), the data and settings folders
// are those of the user the program runs as, whatever HOME and XDG_* say; otherwise the
// environment decides (as root only for folders no other user can change, below).
TEST(DataHome, UnderPkexecTheFoldersAreTheEffectiveUsersOwn) {
  ScopedVariable home("HOME", "/desktop-user");
  ScopedVariable data("XDG_DATA_HOME", "/desktop-user/data");
  ScopedVariable config("XDG_CONFIG_HOME", "/desktop-user/config");
  {
    ScopedVariable pkexec("PKEXEC_UID", std::nullopt);
    EXPECT_EQ(GetDataHome(), "/desktop-user/data");
    EXPECT_EQ(GetConfigHome(), "/desktop-user/config");
    ScopedVariable noData("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(GetDataHome(), "/desktop-user/.local/share");
  }
  const passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  const std::string own = pw->pw_dir;
  ScopedVariable pkexec("PKEXEC_UID", "1000");
  EXPECT_EQ(GetDataHome(), own + "/.local/share");
  EXPECT_EQ(GetConfigHome(), own + "/.config");
  EXPECT_EQ(GetScanLogFolder(), own + "/.local/share/CorvFileRecovery/ScanLog");
}

// Run as root, the data folder is root's own in every case: a data home from the environment
// (sudo -E keeps the desktop user's) is taken only when no other user can change it or any
// folder on the way to it; otherwise root's home holds the data, as under pkexec.
TEST(DataHome, AsRootOnlyAFolderNoOtherUserCanChangeIsTaken) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the environment decides";
  namespace fs = std::filesystem;
  ScratchDir dir;
  const passwd* pw = ::getpwuid(0);
  ASSERT_NE(pw, nullptr);
  const std::string roots = std::string(pw->pw_dir) + "/.local/share";
  auto folder = [&](const std::string& name, mode_t mode, bool users) {
    fs::create_directories(dir.File(name));
    ::chmod(dir.File(name).c_str(), mode);
    if (users) GiveToRacingUser(dir.File(name));
    return dir.File(name);
  };
  folder("users", 0755, true);
  folder("users/roots-inside", 0700, false);
  folder("open", 0777, false);
  folder("open/roots-inside", 0700, false);
  folder("shared", 01777, false);
  folder("shared/roots-inside", 0700, false);
  folder("group", 0770, false);
  folder("roots", 0755, false);
  WriteFileBytes(dir.File("roots/file"), {1});
  fs::create_symlink(dir.File("roots"), dir.File("roots-link"));
  fs::create_symlink(dir.File("roots"), dir.File("users-link"));
  GiveToRacingUser(dir.File("users-link"));
  fs::create_symlink("../users/roots-inside", dir.File("roots/climbs-out"));
  fs::create_symlink(dir.File("users"), dir.File("roots/leads-out"));
  struct Case {
    std::string dataHome;
    bool taken;
  } cases[] = {
      {dir.path(), true},
      {dir.File("roots"), true},
      {dir.File("roots/not-yet/made"), true},
      {dir.File("roots-link"), true},
      {dir.File("roots-link/not-yet"), true},
      {dir.File("shared/roots-inside"), true},
      {dir.File("users"), false},               // the sudo -E case: the desktop user's own
      {dir.File("users/roots-inside"), false},  // below a folder of the user's
      {dir.File("users/not-yet"), false},       // would be made in it
      {dir.File("users-link"), false},          // a link the user can point elsewhere
      {dir.File("roots/climbs-out"), false},    // a link of root's into the user's folder
      {dir.File("roots/leads-out"), false},
      {dir.File("roots/../users"), false},
      // A missing folder does not end the judgement: what comes after it is judged too.
      {dir.File("roots/not-yet/../../users"), false},
      {dir.File("roots/not-yet/made/../../../users/x"), false},
      {dir.File("roots/not-yet/../../open"), false},
      {dir.File("roots/not-yet/../made"), true},
      {dir.File("roots/not-yet/.."), true},
      {dir.File("roots/not-yet/../../roots/made"), true},
      {dir.File("shared/not-yet/../roots-inside"), false},  // would be made among others' entries
      {dir.File("roots/file/below"), true},  // never made: the scan says why
      {dir.File("open"), false},
      {dir.File("open/roots-inside"), false},   // others may rename it
      {dir.File("shared"), false},              // sticky, but others make entries in it
      {dir.File("shared/not-yet"), false},
      {dir.File("group"), false},
  };
  ScopedVariable pkexec("PKEXEC_UID", std::nullopt);
  for (const Case& c : cases) {
    ScopedVariable data("XDG_DATA_HOME", c.dataHome.c_str());
    EXPECT_EQ(GetDataHome(), c.taken ? c.dataHome : roots) << c.dataHome;
  }
  // HOME decides the same way when XDG_DATA_HOME is not set.
  ScopedVariable noData("XDG_DATA_HOME", std::nullopt);
  ScopedVariable usersHome("HOME", dir.File("users").c_str());
  EXPECT_EQ(GetDataHome(), roots);
  ScopedVariable rootsHome("HOME", dir.File("roots").c_str());
  EXPECT_EQ(GetDataHome(), dir.File("roots/.local/share"));
}

// Run as root, the data home is decided at the first call and kept: root making its folders,
// or anything else that changes the folders it was judged by, moves no reader elsewhere.
TEST(DataHome, AsRootTheFirstDecisionHoldsForTheWholeProcess) {
  if (::geteuid() != 0) GTEST_SKIP() << "not root: the environment decides";
  namespace fs = std::filesystem;
  ScratchDir dir;
  fs::create_directories(dir.File("roots"));
  fs::create_directories(dir.File("users"));
  GiveToRacingUser(dir.File("users"));
  const passwd* pw = ::getpwuid(0);
  ASSERT_NE(pw, nullptr);
  const std::string roots = std::string(pw->pw_dir) + "/.local/share";
  ScopedVariable pkexec("PKEXEC_UID", std::nullopt);
  {
    // Making the missing folder would make the path lead into the user's folder.
    ScopedVariable data("XDG_DATA_HOME", dir.File("roots/made/../../users").c_str());
    EXPECT_EQ(GetDataHome(), roots);
    ASSERT_EQ(::mkdir(dir.File("roots/made").c_str(), 0700), 0);
    EXPECT_EQ(GetScanLogFolder(), roots + "/CorvFileRecovery/ScanLog");
  }
  const std::string home = dir.File("roots/home");
  ScopedVariable data("XDG_DATA_HOME", home.c_str());
  ASSERT_EQ(GetDataHome(), home);
  ASSERT_EQ(CreateScanLogFolder(), 0);
  ASSERT_EQ(::chmod(dir.File("roots").c_str(), 0777), 0);
  EXPECT_EQ(GetDataHome(), home);
  EXPECT_EQ(GetScanLogFolder(), home + "/CorvFileRecovery/ScanLog");
  ::chmod(dir.File("roots").c_str(), 0755);
}

// A folder held open keeps being the folder it was: a link put in its place afterwards leads
// nowhere, and no name reaches out of it.
TEST(OwnFolder, ReachesOnlyTheEntriesOfTheFolderItOpened) {
  namespace fs = std::filesystem;
  ScopedDataHome home;
  ASSERT_EQ(CreateScanLogFolder(), 0);
  const std::string scanLog = GetScanLogFolder();
  ScratchDir outside;
  WriteFileBytes(outside.File("keep"), {1});
  WriteFileBytes(scanLog + "/old", {2});
  WriteFileBytes(scanLog + "/left", {3});
  WriteFileBytes(GetDataFolder() + "/precious", {4});
  fs::create_directories(scanLog + "/sub");
  fs::create_symlink(outside.File("keep"), scanLog + "/link");
  fs::create_symlink(outside.File("keep"), scanLog + "/planted");

  const OwnFolder folder(scanLog, false);
  ASSERT_EQ(folder.error(), 0);
  // The folder moves away and a link to the outside takes its name.
  fs::rename(scanLog, scanLog + ".moved");
  fs::create_symlink(outside.path(), scanLog);
  for (const char* name : {"../keep", "../precious", "", ".", "..", "sub/x"}) {
    EXPECT_EQ(folder.Remove(name), winerr::kInvalidName) << name;
    EXPECT_EQ(folder.Rename("old", name), winerr::kInvalidName) << name;
    WritableFile file;
    EXPECT_EQ(file.CreateNewIn(folder.fd(), name), winerr::kInvalidName) << name;
    EXPECT_EQ(file.CreateFreshIn(folder.fd(), name), winerr::kInvalidName) << name;
  }
  EXPECT_TRUE(fs::exists(GetDataFolder() + "/precious"));
  EXPECT_NE(folder.Remove("sub"), 0) << "never a folder";
  // A fresh file takes the place of what was left or planted under its name.
  for (const char* name : {"left", "planted", "new"}) {
    WritableFile fresh;
    ASSERT_EQ(fresh.CreateFreshIn(folder.fd(), name), 0) << name;
    uint64_t size = 1;
    EXPECT_TRUE(fresh.Size(&size) == 0 && size == 0) << name;
  }
  WritableFile notOverAFolder;
  EXPECT_EQ(notOverAFolder.CreateFreshIn(folder.fd(), "sub"), winerr::kAlreadyExists);
  EXPECT_EQ(folder.Remove("link"), 0) << "the link itself";
  EXPECT_EQ(folder.Remove("missing"), winerr::kFileNotFound);
  WritableFile made;
  ASSERT_EQ(made.CreateNewIn(folder.fd(), "keep"), 0);
  EXPECT_EQ(made.CreateNewIn(folder.fd(), "keep"), winerr::kAlreadyExists);
  EXPECT_EQ(folder.Rename("old", "keep"), 0);
  EXPECT_EQ(ReadFileBytes(scanLog + ".moved/keep"), std::vector<uint8_t>{2});
  EXPECT_EQ(ReadFileBytes(outside.File("keep")), std::vector<uint8_t>{1});
  EXPECT_TRUE(fs::is_directory(scanLog + ".moved/sub"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(scanLog + ".moved/link")));

  // Opened when ScanLog is a link: refused, and nothing goes through it.
  const OwnFolder refused(scanLog, true);
  EXPECT_EQ(refused.error(), winerr::kStoppedOnSymlink);
  EXPECT_EQ(refused.Remove("keep"), winerr::kStoppedOnSymlink);
  EXPECT_TRUE(fs::exists(outside.File("keep")));
}

}  // namespace
