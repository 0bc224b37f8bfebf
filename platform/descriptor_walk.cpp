#include "platform/descriptor_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace {

// O_NONBLOCK: a FIFO planted under the name must not hold the walk.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Why `name` in `folder` did not open as a folder (err: the open's errno).
int32_t StepError(int folder, const std::string& name, bool create, int err) {
  struct stat st {};
  if ((err == ENOTDIR || err == ELOOP) &&
      ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return winerr::kStoppedOnSymlink;
    return create ? winerr::kAlreadyExists : winerr::kPathNotFound;  // a file in the way
  }
  return ErrnoToWinError(err);
}

// Opens (with `create` first makes) the folder `name` in `folder`; -1 and *error on failure.
// *made tells whether this call made it.
int Step(int folder, const std::string& name, bool create, mode_t mode, int32_t* error,
         bool* made) {
  *made = false;
  if (name == "..") {
    *error = winerr::kAccessDenied;
    return -1;
  }
  int fd = ::openat(folder, name.c_str(), kFolderFlags);
  if (fd < 0 && errno == ENOENT && create) {
    *made = ::mkdirat(folder, name.c_str(), mode) == 0;
    if (!*made && errno != EEXIST) {
      *error = LastWinError();
      return -1;
    }
    fd = ::openat(folder, name.c_str(), kFolderFlags);
  }
  if (fd < 0) *error = StepError(folder, name, create, errno);
  return fd;
}

}  // namespace

FolderWalk WalkFolders(int from, const std::string& relative, bool create, mode_t mode) {
  FolderWalk walk;
  int current = -1;  // -1 while still at `from`, which is not ours to close
  std::string walked;
  size_t pos = 0;
  while (pos <= relative.size()) {
    size_t slash = relative.find('/', pos);
    if (slash == std::string::npos) slash = relative.size();
    const std::string name = relative.substr(pos, slash - pos);
    pos = slash + 1;
    if (name.empty() || name == ".") continue;
    walked += (walked.empty() ? "" : "/") + name;
    bool made = false;
    const int next = Step(current < 0 ? from : current, name, create, mode, &walk.error, &made);
    if (made) walk.made.push_back(walked);
    if (current >= 0) ::close(current);
    if (next < 0) {
      walk.stoppedAt = walked;
      return walk;
    }
    current = next;
  }
  if (current < 0) {
    current = ::openat(from, ".", kFolderFlags);
    if (current < 0) walk.error = LastWinError();
  }
  walk.fd = current;
  return walk;
}
