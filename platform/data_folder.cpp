#include "platform/data_folder.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/win_error.h"

namespace {

// pkexec names the user who asked for the rights in PKEXEC_UID; the program then runs as
// another user (root) whose data must never land in that user's home.
bool StartedThroughPkexec() {
  const char* uid = std::getenv("PKEXEC_UID");
  return uid != nullptr && uid[0] != '\0';
}

std::string EffectiveUserHome() {
  const passwd* pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : std::string();
}

// $<variable> when it is an absolute path, else the home folder followed by fallback. Started
// through pkexec the folders are the effective user's own, whatever the environment was given.
std::string XdgFolder(const char* variable, const char* fallback) {
  if (StartedThroughPkexec()) return EffectiveUserHome() + fallback;
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] != '\0') {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    home = pw->pw_dir;
  }
  return home + fallback;
}

}  // namespace

std::string GetDataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string GetConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string GetDataFolder() { return GetDataHome() + "/CorvFileRecovery"; }

std::string GetScanLogFolder() { return GetDataFolder() + "/ScanLog"; }

int32_t CreateFolderWithParents(const std::string& path) {
  if (path.empty()) return winerr::kInvalidParameter;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    return S_ISDIR(st.st_mode) ? winerr::kSuccess : winerr::kAlreadyExists;
  }
  // Walk the path, creating each missing component.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return LastWinError();
  }
  if (::stat(path.c_str(), &st) != 0) return LastWinError();
  return S_ISDIR(st.st_mode) ? winerr::kSuccess : winerr::kAlreadyExists;
}

int32_t CreateScanLogFolder() {
  const int32_t rc = CreateFolderWithParents(GetDataFolder());
  if (rc != 0) return rc;
  return CreateFolderWithParents(GetScanLogFolder());
}
