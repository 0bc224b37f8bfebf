/*
 * Walks paths one component at a time through folder descriptors, so no prefix is resolved by name
 * twice. WalkFolders goes down from a caller's descriptor, refuses links and "..", can make what
 * is missing, and holds one folder of its own between steps. WalkWay starts at "/", follows links
 * itself and makes nothing; it records a WayStep for the entries it meets and keeps the folders
 * open on a FolderStack so that ".." can go back. Both leave fd at -1 on failure and otherwise
 * hand it to the caller.
 */
#include "platform/descriptor_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>

#include "platform/path_parts.h"
#include "platform/win_error.h"

namespace {

// O_NONBLOCK: a FIFO planted under the name must not hold the walk.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// Why `name` in `folder` did not open as a folder (err: the open's errno).
int32_t StepError(int folder, const std::string& name, bool create, int err) {
  struct stat st {};
  // With O_DIRECTORY and O_NOFOLLOW together a link can fail as ENOTDIR, just like a plain file,
  // so the errno alone cannot tell them apart and the entry itself is looked at.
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
    // EEXIST means someone else made the name after the first open. It is then opened like any
    // folder found there, and *made stays false.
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
  std::deque<std::string> names;
  PushPathParts(relative, &names);
  for (const std::string& name : names) {
    if (name == ".") continue;
    walked += (walked.empty() ? "" : "/") + name;
    bool made = false;
    const int next = Step(current < 0 ? from : current, name, create, mode, &walk.error, &made);
    // Recorded before the failure check: a folder that was made but then could not be opened is
    // still reported.
    if (made) walk.made.push_back(walked);
    if (current >= 0) ::close(current);
    if (next < 0) {
      walk.stoppedAt = walked;
      return walk;
    }
    current = next;
  }
  if (current < 0) {
    // Nothing was walked (relative was "" or "."), so the caller gets a descriptor of its own to
    // close, separate from `from`.
    current = ::openat(from, ".", kFolderFlags);
    if (current < 0) walk.error = LastWinError();
  }
  walk.fd = current;
  return walk;
}

namespace {

constexpr int kWayFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// The target of the link open at `fd`; false when it cannot be read whole.
bool ReadLink(int fd, const struct stat& st, std::string* target) {
  // One byte more than the link's stated size: for size 11 the buffer is 12, and a read that fills
  // all 12 may be cut off, so it is refused. Some links, as in /proc, state size 0; they get 256.
  std::vector<char> buffer(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
  const ssize_t n = ::readlinkat(fd, "", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<size_t>(n) >= buffer.size()) return false;
  target->assign(buffer.data(), static_cast<size_t>(n));
  return true;
}

// Owns the open folders from "/" down to the current one and closes them on every early return.
// Top and Release need at least one folder on it.
class FolderStack {
 public:
  ~FolderStack() {
    for (int fd : fds_) ::close(fd);
  }
  void Push(int fd) { fds_.push_back(fd); }
  void Pop() {  // never below "/"
    if (fds_.size() < 2) return;
    ::close(fds_.back());
    fds_.pop_back();
  }
  void BackToTop() {
    while (fds_.size() > 1) Pop();
  }
  int Top() const { return fds_.back(); }
  int Release() {
    const int fd = fds_.back();
    fds_.pop_back();
    return fd;
  }

 private:
  std::vector<int> fds_;
};

}  // namespace

WayWalk WalkWay(const std::string& path, WayEnd end) {
  WayWalk walk;
  if (path.empty() || path[0] != '/') {
    walk.error = winerr::kInvalidName;
    return walk;
  }
  FolderStack folders;
  const int top = ::open("/", kWayFlags | O_DIRECTORY);
  if (top < 0) {
    walk.error = LastWinError();
    return walk;
  }
  folders.Push(top);
  std::vector<std::string> missing;
  std::deque<std::string> parts;
  PushPathParts(path, &parts);
  int links = 0;
  while (!parts.empty()) {
    const std::string part = parts.front();
    parts.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (missing.empty()) {
        folders.Pop();
      } else {
        // Cancels a part that does not exist: in "/a/new/../b" with no "new", b is then looked up
        // in a again.
        missing.pop_back();
      }
      continue;
    }
    if (!missing.empty()) {  // below a part still to be made: made too
      missing.push_back(part);
      continue;
    }
    WayStep step;
    if (::fstat(folders.Top(), &step.folder) != 0) {
      walk.error = LastWinError();
      return walk;
    }
    step.folderWriters = ReadEntryWriters(folders.Top(), step.folder);
    // O_PATH with O_NOFOLLOW opens a link itself, and needs no read permission on the entry.
    const int fd = ::openat(folders.Top(), part.c_str(), kWayFlags);
    if (fd < 0 && errno == ENOENT) {
      walk.steps.push_back(step);
      missing.push_back(part);
      continue;
    }
    if (fd < 0 || ::fstat(fd, &step.entry) != 0) {
      walk.error = LastWinError();
      if (fd >= 0) ::close(fd);
      return walk;
    }
    walk.steps.push_back(step);
    if (S_ISLNK(step.entry.st_mode)) {
      std::string target;
      // Counted before reading, so the 40th link is still followed and the 41st ends the walk,
      // which also stops a loop of links.
      const bool read = ++links <= kMaxWayLinks && ReadLink(fd, step.entry, &target);
      ::close(fd);
      if (!read) {
        walk.error = links > kMaxWayLinks ? ErrnoToWinError(ELOOP) : winerr::kPathNotFound;
        return walk;
      }
      // A relative target starts at the folder holding the link, which is still on top because the
      // link was never pushed.
      if (target[0] == '/') folders.BackToTop();
      PushPathParts(target, &parts);
      continue;
    }
    if (!S_ISDIR(step.entry.st_mode) && end == WayEnd::FolderOrFile && parts.empty()) {
      walk.reached = step.entry;
      walk.reachedWriters = ReadEntryWriters(fd, step.entry);
      walk.endsInFile = true;
      walk.fd = fd;
      return walk;
    }
    if (!S_ISDIR(step.entry.st_mode)) {  // a file in the way
      walk.fileInTheWay = true;
      ::close(fd);
      walk.error = winerr::kPathNotFound;
      return walk;
    }
    folders.Push(fd);
  }
  if (::fstat(folders.Top(), &walk.reached) != 0) {
    walk.error = LastWinError();
    return walk;
  }
  walk.reachedWriters = ReadEntryWriters(folders.Top(), walk.reached);
  for (const std::string& part : missing) walk.missing += (walk.missing.empty() ? "" : "/") + part;
  // Taken off the stack, so its destructor closes the folders above but not this one.
  walk.fd = folders.Release();
  return walk;
}
