#include "platform/data_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/descriptor_walk.h"
#include "platform/desktop_user_home.h"
#include "platform/entry_name.h"
#include "platform/root_owned_path.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

// pkexec names the user who asked for the rights in PKEXEC_UID; the program then runs as
// another user (root) whose data must never land in that user's home.
bool StartedThroughPkexec() {
  const char* uid = std::getenv("PKEXEC_UID");
  return uid != nullptr && uid[0] != '\0';
}

// $<variable> when it is an absolute path, else the home folder followed by fallback. Started
// through pkexec the folders are the effective user's own, whatever the environment was given.
std::string XdgFolder(const char* variable, const char* fallback) {
  if (StartedThroughPkexec()) return HomeOfUid(geteuid()).append(fallback);
  const char* xdg = std::getenv(variable);
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  const char* home = std::getenv("HOME");
  std::string folder = home != nullptr && home[0] != '\0' ? std::string(home) : HomeOfUid(getuid());
  return folder.append(fallback);
}

// The user's own part of the path (followed as it is) and the part below it that is ours.
struct SplitPath {
  std::string root;
  std::string ours;
};

SplitPath SplitAtRoot(const std::string& path) {
  std::string clean = WithoutTrailingSlashes(path);
  const std::string home = WithoutTrailingSlashes(GetDataHome());
  if (home.size() > 1 && (clean == home || clean.compare(0, home.size() + 1, home + "/") == 0))
    return {home, clean.substr(home.size())};
  const size_t slash = clean.rfind('/');
  if (slash == std::string::npos) return {".", std::move(clean)};
  return {slash == 0 ? "/" : clean.substr(0, slash), clean.substr(slash + 1)};
}

// Creates the user's part of a path as plain folders, links followed: the user's choice.
void CreatePlainFolders(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    ::mkdir(path.substr(0, pos).c_str(), 0700);
  }
}

// The folder that `made` (a path walked down from `root`) was made in.
std::string ParentOfMade(const std::string& root, const std::string& made) {
  const size_t slash = made.rfind('/');
  if (slash == std::string::npos) return root;
  return (root == "/" ? std::string() : root) + "/" + made.substr(0, slash);
}

void AddOnce(std::vector<std::string>* list, const std::string& item) {
  if (std::find(list->begin(), list->end(), item) == list->end()) list->push_back(item);
}

std::string DecideDataHome() {
  const std::string home = XdgFolder("XDG_DATA_HOME", "/.local/share");
  // Root never keeps its files where another user could swap a folder for a link (sudo -E
  // hands over the desktop user's folders): then root's own home holds them, as under pkexec.
  if (::geteuid() == 0 && !StartedThroughPkexec() && !OnlyRootCanChange(home))
    return HomeOfUid(0).append("/.local/share");
  return home;
}

// What the decision is made from, besides the disk.
std::string DecisionInputs() {
  std::string inputs = std::to_string(::geteuid()) + ' ' + std::to_string(::getuid());
  for (const char* variable : {"XDG_DATA_HOME", "HOME", "PKEXEC_UID"}) {
    const char* value = std::getenv(variable);
    inputs.append(1, '\0').append(value != nullptr ? "=" : "-").append(value != nullptr ? value : "");
  }
  return inputs;
}

}  // namespace

// Decided once and kept: the folders it was judged by may change later (root makes folders
// in them), and every reader of the process must keep meaning the same folder. Only another
// environment (set by a test) decides anew.
std::string GetDataHome() {
  static std::mutex mutex;
  static std::string decidedFrom;
  static std::string decided;
  const std::string inputs = DecisionInputs();
  std::lock_guard lock(mutex);
  if (decidedFrom != inputs) {
    decided = DecideDataHome();
    decidedFrom = inputs;
  }
  return decided;
}

std::string GetConfigHome() { return XdgFolder("XDG_CONFIG_HOME", "/.config"); }

std::string GetDataFolder() { return GetDataHome() + "/CorvFileRecovery"; }

std::string GetScanLogFolder() { return GetDataFolder() + "/ScanLog"; }

int OpenOwnFolder(const std::string& path, bool create, int32_t* error,
                  std::vector<std::string>* newEntriesIn) {
  int32_t ignored = 0;
  if (error == nullptr) error = &ignored;
  if (path.empty()) {
    *error = winerr::kInvalidParameter;
    return -1;
  }
  const auto [root, ours] = SplitAtRoot(path);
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
  const FolderWalk walk = WalkFolders(fd, ours, create, 0700);
  ::close(fd);
  *error = walk.error;
  if (newEntriesIn != nullptr)
    for (const std::string& made : walk.made) AddOnce(newEntriesIn, ParentOfMade(root, made));
  // Said where it can be seen: the scan that needs the folder only gets the code.
  if (walk.error == winerr::kStoppedOnSymlink)
    std::fprintf(stderr,
                 "%s/%s is a symbolic link where a folder of the program belongs; it is not followed.\n",
                 root.c_str(), walk.stoppedAt.c_str());
  return walk.fd;
}

int OpenOwnParent(const std::string& path, std::string* name, int32_t* error) {
  const size_t slash = path.rfind('/');
  *name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  return OpenOwnFolder(parent, false, error);
}

int32_t CreateFolderWithParents(const std::string& path, std::vector<std::string>* newEntriesIn) {
  int32_t error = winerr::kSuccess;
  std::vector<std::string> made;
  const int fd = OpenOwnFolder(path, true, &error, &made);
  if (fd >= 0) ::close(fd);
  if (newEntriesIn != nullptr) {
    for (const std::string& folder : made) AddOnce(newEntriesIn, folder);
    return error;
  }
  // After a failure further down too: what was made stays made.
  for (const std::string& folder : made) {
    const int32_t rc = SyncFolder(folder);
    if (error == winerr::kSuccess) error = rc;
  }
  return error;
}

int32_t SyncFolder(const std::string& folder) {
  int32_t error = winerr::kSuccess;
  const int fd = OpenOwnFolder(folder, false, &error);
  if (fd < 0) return error;
  const int rc = ::fsync(fd);
  const int32_t err = rc != 0 ? LastWinError() : winerr::kSuccess;
  ::close(fd);
  return err;
}

int32_t CreateScanLogFolder() { return CreateFolderWithParents(GetScanLogFolder()); }

OwnFolder::OwnFolder(const std::string& path, bool create) {
  std::vector<std::string> made;
  fd_ = OpenOwnFolder(path, create, &error_, &made);
  for (const std::string& folder : made) {
    const int32_t rc = SyncFolder(folder);
    if (error_ == winerr::kSuccess) error_ = rc;
  }
}

OwnFolder::~OwnFolder() {
  if (fd_ >= 0) ::close(fd_);
}

int32_t OwnFolder::Remove(const std::string& name) const {
  if (fd_ < 0) return error_;
  if (!IsSingleName(name)) return winerr::kInvalidName;
  return ::unlinkat(fd_, name.c_str(), 0) == 0 ? winerr::kSuccess : LastWinError();
}

int32_t OwnFolder::Rename(const std::string& from, const std::string& to) const {
  if (fd_ < 0) return error_;
  if (!IsSingleName(from) || !IsSingleName(to)) return winerr::kInvalidName;
  return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0 ? winerr::kSuccess : LastWinError();
}
