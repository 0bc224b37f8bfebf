/*
 * Checks whose home folder is taken for the desktop user's, and where a folder chooser opens, by
 * setting HOME, SUDO_UID and PKEXEC_UID for one scope and comparing the answer. The expected
 * folders depend on who runs the tests, since the two user ids count only for root.
 */
#include "platform/desktop_user_home.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "test_support.h"

namespace {

std::string HomeOf(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

}  // namespace

TEST(DesktopUserHome, TheUserWhoStartedTheProgramAsRootAndOtherwiseHome) {
  ScratchDir home;
  const uid_t nobody = 65534;
  // Without root rights, or where this user id has no home on record, the sudo and pkexec rows
  // expect HOME like the others.
  const bool asRoot = geteuid() == 0 && !HomeOf(nobody).empty();
  struct Case {
    const char* what;
    std::optional<std::string> sudo, pkexec;
    std::string expected;
  };
  const Case cases[] = {
      {"no sudo or pkexec", std::nullopt, std::nullopt, home.path()},
      {"sudo", std::to_string(nobody), std::nullopt, asRoot ? HomeOf(nobody) : home.path()},
      {"pkexec", std::nullopt, std::to_string(nobody), asRoot ? HomeOf(nobody) : home.path()},
      // Root itself, or what is no user id, is no desktop user.
      {"sudo by root", "0", std::nullopt, home.path()},
      {"not a number", "12ab", " 7", home.path()},
  };
  ScopedVariable homeVariable("HOME", home.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedVariable sudo("SUDO_UID", c.sudo);
    ScopedVariable pkexec("PKEXEC_UID", c.pkexec);
    EXPECT_EQ(DesktopUserHome(), c.expected);
  }
  {
    // A relative HOME is passed over for the home that the user database holds for the real user
    // id.
    ScopedVariable relative("HOME", std::string("relative/home"));
    ScopedVariable sudo("SUDO_UID", std::nullopt);
    ScopedVariable pkexec("PKEXEC_UID", std::nullopt);
    EXPECT_EQ(DesktopUserHome(), HomeOf(getuid()));
  }
}

TEST(DesktopUserHome, AChooserStartsAtTheLastFolderWhileItIsOne) {
  ScopedDesktopHome home;
  ScratchDir last;
  EXPECT_EQ(FolderChooserStart(last.path()), last.path());
  EXPECT_EQ(FolderChooserStart(""), home.path());
  EXPECT_EQ(FolderChooserStart(last.File("gone")), home.path());
  EXPECT_EQ(FolderChooserStart("/etc/hostname"), home.path());  // a file is no folder
}
