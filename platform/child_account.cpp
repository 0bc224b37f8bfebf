#include "platform/child_account.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/account_lookup.h"
#include "platform/desktop_user_home.h"
#include "platform/file_identity.h"
#include "platform/win_error.h"

namespace {

constexpr uid_t kNobodyId = 65534;
constexpr const char* kChildPath = "/usr/local/bin:/usr/bin:/bin";

// The user database's entry `pw` as an account; false when there is none.
bool AccountFrom(const passwd* pw, ChildAccount* account) {
  if (pw == nullptr || pw->pw_name == nullptr) return false;
  account->uid = pw->pw_uid;
  account->gid = pw->pw_gid;
  account->name = pw->pw_name;
  account->home = pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
  return true;
}

// The ids and groups are those the file work of the desktop user takes too.
std::optional<ChildAccount> DesktopAccount() {
  const uid_t uid = DesktopUserUid();
  FileIdentity identity;
  ChildAccount account;
  UserEntry entry;
  if (uid == 0 || !AccountIdentityOf(uid, &identity) || !AccountFrom(UserById(uid, &entry), &account))
    return std::nullopt;
  account.uid = identity.uid;
  account.gid = identity.gid;
  account.groups = identity.groups;
  account.desktop = true;
  return account;
}

// "nobody" of the user database, with no supplementary groups; its usual ids where it has no
// entry (or one that names root's ids).
ChildAccount NobodyAccount() {
  ChildAccount account;
  UserEntry entry;
  if (!AccountFrom(UserByName("nobody", &entry), &account) || account.uid == 0 || account.gid == 0) {
    account.uid = kNobodyId;
    account.gid = kNobodyId;
  }
  account.name = "nobody";
  account.groups.clear();
  return account;
}

bool OwnedBy(const std::string& path, uid_t uid, mode_t type) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type && st.st_uid == uid;
}

// Variables handed on as they are: the locale, and for the desktop user the display.
bool KeptAsItIs(std::string_view entry, bool desktop) {
  for (std::string_view name : {"LANG=", "LANGUAGE=", "LC_"}) {
    if (entry.substr(0, name.size()) == name) return true;
  }
  if (!desktop) return false;
  for (std::string_view name : {"DISPLAY=", "WAYLAND_DISPLAY=", "XDG_CURRENT_DESKTOP=", "XDG_SESSION_TYPE=",
                                "DESKTOP_SESSION="}) {
    if (entry.substr(0, name.size()) == name) return true;
  }
  return false;
}

}  // namespace

int32_t ChildAccountFor(ChildRunsAs who, std::optional<ChildAccount>* account) {
  account->reset();
  if (who == ChildRunsAs::Caller || ::geteuid() != 0) return winerr::kSuccess;
  if (who == ChildRunsAs::Unprivileged) {
    *account = NobodyAccount();
    return winerr::kSuccess;
  }
  *account = DesktopAccount();
  return account->has_value() ? winerr::kSuccess : winerr::kNoSuchUser;
}

bool CanStartForDesktopUser() {
  std::optional<ChildAccount> account;
  return ChildAccountFor(ChildRunsAs::DesktopUser, &account) == winerr::kSuccess;
}

std::vector<std::string> ChildEnvironment(const ChildAccount& account, char** ours) {
  std::vector<std::string> env;
  env.push_back("HOME=" + (account.home.empty() || !account.desktop ? std::string("/") : account.home));
  env.push_back("USER=" + account.name);
  env.push_back("LOGNAME=" + account.name);
  env.push_back(std::string("PATH=") + kChildPath);
  for (char** entry = ours; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (KeptAsItIs(text, account.desktop)) env.emplace_back(text);
    // The X authority file of sudo's user is kept; root's own would not open anyway.
    constexpr std::string_view xauthority = "XAUTHORITY=";
    if (account.desktop && text.substr(0, xauthority.size()) == xauthority &&
        OwnedBy(std::string(text.substr(xauthority.size())), account.uid, S_IFREG)) {
      env.emplace_back(text);
    }
  }
  if (!account.desktop) return env;
  const std::string runtime = "/run/user/" + std::to_string(account.uid);
  if (OwnedBy(runtime, account.uid, S_IFDIR)) {
    env.push_back("XDG_RUNTIME_DIR=" + runtime);
    if (OwnedBy(runtime + "/bus", account.uid, S_IFSOCK))
      env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus");
  }
  return env;
}
