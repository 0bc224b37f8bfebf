#include "platform/handed_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/path_parts.h"
#include "platform/win_error.h"

namespace {

constexpr mode_t kReadableByAll = 0644;
constexpr const char* kOwnDescriptors = "/proc/self/fd/";
constexpr int kFileInChild = 3;
constexpr int kLinkFolderInChild = 4;

std::string NameOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool CopyAll(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    break;
  }
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(to, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      done += w;
    }
  }
}

// A file without a name, readable by every account: beside the original where its file
// system allows (a copy there may share its blocks), else in memory.
int NamelessCopyFile(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kReadableByAll);
  if (fd < 0) fd = ::memfd_create("handed", MFD_CLOEXEC);
  if (fd >= 0 && ::fchmod(fd, kReadableByAll) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The same file through a new open of its descriptor's own name, for reading only.
int ReadOnlyAgain(int fd) {
  const std::string self = kOwnDescriptors + std::to_string(fd);
  return ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

HandedFile::~HandedFile() { Release(); }

void HandedFile::DropLink() {
  if (linkFolderFd_ >= 0) {
    ::unlinkat(linkFolderFd_, linkName_.c_str(), 0);
    ::close(linkFolderFd_);
    ::rmdir(linkFolder_.c_str());
  }
  linkFolderFd_ = -1;
  if (fileFd_ >= 0) childPath_ = kOwnDescriptors + std::to_string(kFileInChild);
}

void HandedFile::Release() {
  DropLink();
  if (fileFd_ >= 0) ::close(fileFd_);
  fileFd_ = -1;
  childPath_.clear();
}

int32_t HandedFile::Prepare(const std::string& path, ChildRunsAs who, Naming naming) {
  Release();
  std::optional<ChildAccount> account;
  if (const int32_t rc = ChildAccountFor(who, &account); rc != 0) return rc;
  if (!account) {
    childPath_ = path;
    return winerr::kSuccess;
  }
  const int32_t rc = OpenReadable(path);
  if (rc != 0) {
    Release();
    return rc;
  }
  // Where no link can be made (a read-only folder), the child gets the descriptor's own name.
  if (naming == Naming::KeepName && LinkByName(path) != 0) DropLink();
  return winerr::kSuccess;
}

// A file others may read is handed on itself; one only root may read, as a copy others may.
int32_t HandedFile::OpenReadable(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return LastWinError();
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return winerr::kAccessDenied;
  }
  if ((st.st_mode & S_IROTH) != 0) {
    fileFd_ = fd;
  } else {
    const int copy = NamelessCopyFile(ParentOfPath(path));
    const bool copied = copy >= 0 && CopyAll(fd, copy);
    // The child gets the copy opened again for reading only: it may not change what it reads.
    fileFd_ = copied ? ReadOnlyAgain(copy) : -1;
    const int32_t why = fileFd_ < 0 ? LastWinError() : winerr::kSuccess;
    if (copy >= 0) ::close(copy);
    ::close(fd);
    if (why != 0) return why;
  }
  childPath_ = kOwnDescriptors + std::to_string(kFileInChild);
  return winerr::kSuccess;
}

// The link leads to the child's own descriptor 3, so whoever else might follow it finds a
// file of their own, never this one; its folder (only searchable by others) is reached through
// the child's descriptor 4, not through root's folders on the way.
int32_t HandedFile::LinkByName(const std::string& path) {
  linkName_ = NameOf(path);
  std::string folder = ParentOfPath(path) + "/.handed-XXXXXX";
  if (linkName_.empty() || ::mkdtemp(folder.data()) == nullptr) return LastWinError();
  linkFolder_ = folder;
  linkFolderFd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (linkFolderFd_ < 0) {
    const int32_t why = LastWinError();
    ::rmdir(folder.c_str());
    return why;
  }
  const std::string target = kOwnDescriptors + std::to_string(kFileInChild);
  if (::chmod(folder.c_str(), 0711) != 0 || ::symlinkat(target.c_str(), linkFolderFd_, linkName_.c_str()) != 0) {
    return LastWinError();
  }
  childPath_ = kOwnDescriptors + std::to_string(kLinkFolderInChild) + "/" + linkName_;
  return winerr::kSuccess;
}

std::vector<int> HandedFile::Descriptors() const {
  std::vector<int> fds;
  if (fileFd_ >= 0) fds.push_back(fileFd_);
  if (linkFolderFd_ >= 0) fds.push_back(linkFolderFd_);
  return fds;
}
