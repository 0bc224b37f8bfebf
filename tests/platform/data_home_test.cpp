#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/data_folder.h"

namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Started through pkexec (PKEXEC_UID names the user who asked), the data and settings folders
// are those of the user the program runs as, whatever HOME and XDG_* say; otherwise the
// environment decides (sudo -E keeps the desktop user's, as the README says).
TEST(DataHome, UnderPkexecTheFoldersAreTheEffectiveUsersOwn) {
  ScopedVariable home("HOME", "/desktop-user");
  ScopedVariable data("XDG_DATA_HOME", "/desktop-user/data");
  ScopedVariable config("XDG_CONFIG_HOME", "/desktop-user/config");
  {
    ScopedVariable pkexec("PKEXEC_UID", nullptr);
    EXPECT_EQ(GetDataHome(), "/desktop-user/data");
    EXPECT_EQ(GetConfigHome(), "/desktop-user/config");
    ScopedVariable noData("XDG_DATA_HOME", nullptr);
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

}  // namespace
