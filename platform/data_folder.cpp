#include "platform/data_folder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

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

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::vector<std::string> Components(const std::string& relative) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t end = relative.find('/', pos);
    if (end == std::string::npos) end = relative.size();
    if (end > pos) parts.push_back(relative.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

// The user's own part of the path (followed as it is) and the components below it that are ours.
void SplitAtRoot(const std::string& path, std::string* root, std::vector<std::string>* ours) {
  const std::string clean = WithoutTrailingSlashes(path);
  const std::string home = WithoutTrailingSlashes(GetDataHome());
  if (home.size() > 1 && (clean == home || clean.compare(0, home.size() + 1, home + "/") == 0)) {
    *root = home;
    *ours = Components(clean.substr(home.size()));
    return;
  }
  const size_t slash = clean.rfind('/');
  if (slash == std::string::npos) {
    *root = ".";
    *ours = Components(clean);
  } else {
    *root = slash == 0 ? "/" : clean.substr(0, slash);
    *ours = Components(clean.substr(slash + 1));
  }
}

// Creates the user's part of a path as plain folders, links followed: the user's choice.
void CreatePlainFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

// Opens (and with `create` first makes) the folder `name` inside `dir`, never through a link.
int StepInto(int dir, const std::string& name, bool create, int32_t* error) {
  if (name == "..") {
    *error = winerr::kInvalidParameter;
    return -1;
  }
  if (create && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = LastWinError();
    return -1;
  }
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) return fd;
  const int err = errno;
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    *error = winerr::kStoppedOnSymlink;
  } else if (create && err == ENOTDIR) {
    *error = winerr::kAlreadyExists;
  } else {
    *error = ErrnoToWinError(err);
  }
  return -1;
}

}  // namespace

std::string GetDataHome() { return XdgFolder("XDG_DATA_HOME", "/.local/share"); }

std::string GetConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string GetDataFolder() { return GetDataHome() + "/CorvFileRecovery"; }

std::string GetScanLogFolder() { return GetDataFolder() + "/ScanLog"; }

int OpenOwnFolder(const std::string& path, bool create, int32_t* error) {
  int32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  if (path.empty()) {
    *error = winerr::kInvalidParameter;
    return -1;
  }
  std::string root;
  std::vector<std::string> ours;
  SplitAtRoot(path, &root, &ours);
  const int rootFlags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
  int fd = ::open(root.c_str(), rootFlags);
  if (fd < 0 && errno == ENOENT && create) {
    CreatePlainFolders(root);
    fd = ::open(root.c_str(), rootFlags);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st {};
    // The folder itself is something else: kAlreadyExists; a file above it: kPathNotFound.
    *error = create && err == ENOTDIR && ::stat(root.c_str(), &st) == 0 ? winerr::kAlreadyExists
                                                                       : ErrnoToWinError(err);
    return -1;
  }
  std::string walked = root;
  for (const std::string& name : ours) {
    if (name == ".") continue;
    walked += "/" + name;
    const int next = StepInto(fd, name, create, error);
    ::close(fd);
    if (next < 0) {
      // Said where it can be seen: the scan that needs the folder only gets the code.
      if (*error == winerr::kStoppedOnSymlink)
        std::fprintf(stderr, "%s is a symbolic link where a folder of the program belongs; it is not followed.\n",
                     walked.c_str());
      return -1;
    }
    fd = next;
  }
  *error = winerr::kSuccess;
  return fd;
}

int OpenOwnParent(const std::string& path, std::string* name, int32_t* error) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return OpenOwnFolder(parent, false, error);
}

int32_t CreateFolderWithParents(const std::string& path) {
  int32_t error = winerr::kSuccess;
  const int fd = OpenOwnFolder(path, true, &error);
  if (fd < 0) return error;
  ::close(fd);
  return winerr::kSuccess;
}

int32_t CreateScanLogFolder() { return CreateFolderWithParents(GetScanLogFolder()); }
