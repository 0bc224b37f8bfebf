/*
 * Finds the person at the desktop and their home folder from the environment and the user
 * database. As root, the ids left by pkexec and then sudo are asked first; HOME and the real
 * user's account entry come after that, and FolderChooserStart falls back on the result.
 */
#include "platform/desktop_user_home.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/account_lookup.h"

namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The user id in a variable of sudo or pkexec; false when unset or not a plain number.
bool UidFrom(const char* variable, uid_t* uid) {
  const char* text = std::getenv(variable);
  // strtoul would also take leading spaces or a sign, so the first character must be a digit.
  if (text == nullptr || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // The highest 32-bit value, 4294967295, is (uid_t)-1, which stands for no user.
  if (errno != 0 || *end != '\0' || value > 0xFFFFFFFEul) return false;
  *uid = static_cast<uid_t>(value);
  return true;
}

}  // namespace

// getpwuid_r: the data folder asks from engine threads too.
std::string HomeOfUid(uid_t uid) {
  UserEntry entry;
  const passwd* pw = UserById(uid, &entry);
  return pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/' ? pw->pw_dir : "";
}

uid_t DesktopUserUid() {
  if (::geteuid() != 0) return 0;
  for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
    uid_t uid = 0;
    if (UidFrom(variable, &uid) && uid != 0) return uid;
  }
  return 0;
}

std::string DesktopUserHome() {
  if (::geteuid() == 0) {
    for (const char* variable : {"PKEXEC_UID", "SUDO_UID"}) {
      uid_t uid = 0;
      // Unlike DesktopUserUid, a named user without a usable home does not end the search.
      if (!UidFrom(variable, &uid) || uid == 0) continue;
      if (std::string home = HomeOfUid(uid); !home.empty()) return home;
    }
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  return HomeOfUid(::getuid());
}

std::string FolderChooserStart(const std::string& lastUsed) {
  return IsFolder(lastUsed) ? lastUsed : DesktopUserHome();
}
