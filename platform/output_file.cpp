#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/descriptor_walk.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

thread_local const OutputRoot* tRoot = nullptr;

constexpr uint32_t kMaxUniqueAttempts = 100000;

// The part of `path` below the current root ("" for the root itself); false when the path is
// not below it.
bool BelowRoot(const std::string& path, std::string* rest) {
  if (tRoot == nullptr) return false;
  const std::string& root = tRoot->path();
  if (root == "/") {
    if (path.empty() || path[0] != '/') return false;
    *rest = path.substr(1);
    return true;
  }
  if (path.compare(0, root.size(), root) != 0) return false;
  if (path.size() == root.size()) {
    rest->clear();
    return true;
  }
  if (path[root.size()] != '/') return false;
  *rest = path.substr(root.size() + 1);
  return true;
}

// The identity that the work on `path` is done with: the root's at or below it, else the
// thread's own.
const FileIdentity& IdentityFor(const std::string& path) {
  static const FileIdentity kOwn;
  std::string rest;
  return BelowRoot(path, &rest) ? tRoot->identity() : kOwn;
}

// Makes the missing folders of `path` from the top down, links followed: the path is the
// user's choice. 0, or the error of the step that failed.
int32_t MakeFoldersByPath(const std::string& path) {
  size_t pos = path[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t slash = path.find('/', pos);
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return LastWinError();
    if (slash == std::string::npos) return winerr::kSuccess;
    pos = slash + 1;
  }
}

// The folder that holds `path`, opened, and the path's last part; below the root also the
// folder's part below it.
struct ParentFolder {
  OpenFolderRef folder;
  std::string name;
  bool belowRoot = false;
  std::string rest;
};

int32_t OpenParent(const std::string& path, ParentFolder* out) {
  const size_t slash = path.rfind('/');
  out->name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (out->name.empty() || out->name == "." || out->name == "..") return winerr::kInvalidName;
  const std::string parent =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  out->belowRoot = BelowRoot(parent, &out->rest);
  if (out->belowRoot) return tRoot->Folder(out->rest, false, &out->folder);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastWinError();
  out->folder = std::make_shared<const OpenFolder>(fd);
  return winerr::kSuccess;
}

bool StatEntry(const std::string& path, struct stat* st) {
  ParentFolder parent;
  if (OpenParent(path, &parent) != 0) return false;
  return ::fstatat(parent.folder->fd, parent.name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

template <typename CreateFn>
int32_t CreateUnique(const std::string& folder, std::string_view name, CreateFn create,
                     std::string* createdPath) {
  int32_t result = winerr::kFileExists;
  // The portable name is built only once the safe one was refused: most names never need it.
  for (int pass = 0; pass < 2; ++pass) {
    const std::string safe = pass == 0 ? MakeSafeFileName(name) : MakePortableFileName(name);
    for (uint32_t n = 0; n <= kMaxUniqueAttempts; ++n) {
      const std::string path = JoinPath(folder, n == 0 ? safe : NumberedFileName(safe, n));
      int err = 0;
      result = create(path, &err);
      if (result == winerr::kSuccess) {
        if (createdPath) *createdPath = path;
        return result;
      }
      if (err == EEXIST) continue;
      break;
    }
    if (result == winerr::kFileExists) return result;
    // Only a refused name is worth a second try under the portable name.
    if (result != winerr::kInvalidName && result != winerr::kFilenameExcedRange &&
        result != winerr::kInvalidParameter)
      return result;
  }
  return result;
}

}  // namespace

OpenFolder::~OpenFolder() {
  if (fd >= 0) ::close(fd);
}

int32_t OutputRoot::Folder(const std::string& rest, bool create, OpenFolderRef* out) const {
  if (fd_ < 0) return error_;
  if (const auto kept = folders_.find(rest); kept != folders_.end()) {
    *out = kept->second;
    return winerr::kSuccess;
  }
  const FolderWalk walk = WalkFolders(fd_, rest, create, 0777);
  if (walk.error != 0) {
    if (walk.fd >= 0) ::close(walk.fd);
    return walk.error;
  }
  *out = std::make_shared<const OpenFolder>(walk.fd);
  if (folders_.size() >= kKeptFolders) folders_.clear();
  folders_.emplace(rest, *out);
  return winerr::kSuccess;
}

OutputRoot::OutputRoot(const std::string& folder) : path_(WithoutTrailingSlashes(folder)), previous_(tRoot) {
  Open();
  tRoot = this;
}

OutputRoot::OutputRoot(const std::string& folder, const FolderWay& way)
    : path_(WithoutTrailingSlashes(folder)), identity_(way.identity()), previous_(tRoot) {
  held_ = std::make_unique<ScopedFileIdentity>(identity_);
  error_ = held_->error();
  if (error_ == 0 && !path_.empty()) fd_ = way.Open(true, &error_);
  tRoot = this;
}

void OutputRoot::Open() {
  fd_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) error_ = LastWinError();
}

OutputRoot::~OutputRoot() {
  tRoot = previous_;
  if (fd_ >= 0) ::close(fd_);
  held_.reset();
}

bool OutputPathExists(const std::string& path) {
  const ScopedFileIdentity as(IdentityFor(path));
  if (as.error() != 0) return false;
  struct stat st {};
  std::string rest;
  if (BelowRoot(path, &rest) && rest.empty()) return tRoot->fd() >= 0;
  return StatEntry(path, &st);
}

bool OutputFolderExists(const std::string& path) {
  const ScopedFileIdentity as(IdentityFor(path));
  if (as.error() != 0) return false;
  struct stat st {};
  std::string rest;
  if (BelowRoot(path, &rest)) {
    if (rest.empty()) return tRoot->fd() >= 0;
    return StatEntry(path, &st) && S_ISDIR(st.st_mode);
  }
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t CreateOutputFolder(const std::string& path) {
  if (path.empty()) return winerr::kPathNotFound;
  const ScopedFileIdentity as(IdentityFor(path));
  if (as.error() != 0) return as.error();
  std::string rest;
  if (BelowRoot(path, &rest)) {
    OpenFolderRef folder;
    return tRoot->Folder(rest, true, &folder);
  }
  if (OutputFolderExists(path)) return winerr::kSuccess;
  // The chosen folder itself and its parents.
  if (const int32_t rc = MakeFoldersByPath(path); rc != 0) return rc;
  return OutputFolderExists(path) ? winerr::kSuccess : winerr::kAlreadyExists;
}

int32_t CreateNewOutputFolder(const std::string& path) {
  const ScopedFileIdentity as(IdentityFor(path));
  if (as.error() != 0) return as.error();
  ParentFolder parent;
  const int32_t rc = OpenParent(path, &parent);
  if (rc != 0) return rc;
  if (::mkdirat(parent.folder->fd, parent.name.c_str(), 0777) != 0)
    return errno == EEXIST ? winerr::kFileExists : LastWinError();
  return winerr::kSuccess;
}

int32_t DeleteOutputFile(const std::string& path) {
  const ScopedFileIdentity as(IdentityFor(path));
  if (as.error() != 0) return as.error();
  ParentFolder parent;
  const int32_t rc = OpenParent(path, &parent);
  if (rc == winerr::kFileNotFound || rc == winerr::kPathNotFound) return winerr::kSuccess;
  if (rc != 0) return rc;
  if (::unlinkat(parent.folder->fd, parent.name.c_str(), 0) == 0 || errno == ENOENT)
    return winerr::kSuccess;
  return LastWinError();
}

OutputFile::~OutputFile() {
  Close();
  Forget();
}

int32_t OutputFile::Open(const std::string& path) {
  Close();
  Forget();
  written_ = 0;
  writeFailed_ = false;
  identity_ = IdentityFor(path);
  const ScopedFileIdentity as(identity_);
  if (as.error() != 0) return as.error();
  ParentFolder parent;
  int32_t rc = OpenParent(path, &parent);
  if (rc != 0) return rc;
  constexpr int kCreateNew = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(parent.folder->fd, parent.name.c_str(), kCreateNew, 0666);
  // A kept folder that was removed meanwhile: walked again and made again, as the run's
  // CreateOutputFolder would have made it before this file without keeping it.
  if (fd < 0 && errno == ENOENT && parent.belowRoot) {
    tRoot->ForgetFolder(parent.rest);
    rc = tRoot->Folder(parent.rest, true, &parent.folder);
    if (rc != 0) return rc;
    fd = ::openat(parent.folder->fd, parent.name.c_str(), kCreateNew, 0666);
  }
  if (fd < 0) return errno == EEXIST ? winerr::kFileExists : LastWinError();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    rc = LastWinError();
    ::close(fd);
    return rc;
  }
  fd_ = fd;
  folder_ = std::move(parent.folder);
  name_ = parent.name;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  path_ = path;
  return winerr::kSuccess;
}

int32_t OutputFile::Write(const void* data, size_t length, size_t* written) {
  size_t done = 0;
  int32_t result = winerr::kSuccess;
  if (fd_ < 0) {
    result = winerr::kInvalidHandle;
  } else {
    const auto* p = static_cast<const unsigned char*>(data);
    while (done < length) {
      const ssize_t n = ::write(fd_, p + done, length - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        result = LastWinError();
        break;
      }
      if (n == 0) {  // no progress: the device took nothing
        result = winerr::kDiskFull;
        break;
      }
      done += static_cast<size_t>(n);
    }
  }
  written_ += done;
  if (written) *written = done;
  if (result != 0) writeFailed_ = true;
  return result;
}

// The pipe the bytes go through: the source's cached pages are lent to it and copied once,
// into the file. A pipe of our own and not sendfile's, which moves 64 KiB a round: from
// sources not aligned to pages that took about 1.5 x the CPU of 1 MiB rounds.
constexpr int kCopyPipeBytes = 1 << 20;

// A copy this small is read and written: a pipe of its own would cost more calls than the copy.
constexpr size_t kPlainCopyBytes = 64 * 1024;

int32_t OutputFile::CopyFrom(int source, uint64_t offset, size_t length, size_t* copied) {
  *copied = 0;
  if (fd_ < 0 || source < 0) return winerr::kInvalidHandle;
  if (offset > static_cast<uint64_t>(INT64_MAX) || length > static_cast<uint64_t>(INT64_MAX) - offset)
    return winerr::kInvalidParameter;
  if (pipe_[0] < 0 && length <= kPlainCopyBytes) return CopyPlainly(source, offset, length, copied);
  if (pipe_[0] < 0) {
    if (::pipe2(pipe_, O_CLOEXEC) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return LastWinError();
    }
    ::fcntl(pipe_[1], F_SETPIPE_SZ, kCopyPipeBytes);  // a smaller pipe only takes more rounds
  }
  const int32_t rc = CopyThroughPipe(source, offset, length, copied);
  // Bytes still in the pipe after a failure never reached the file: they go with the pipe.
  if (rc != 0) ClosePipe();
  return rc;
}

int32_t OutputFile::CopyThroughPipe(int source, uint64_t offset, size_t length, size_t* copied) {
  loff_t at = static_cast<loff_t>(offset);
  while (*copied < length) {
    const ssize_t got = ::splice(source, &at, pipe_[1], nullptr,
                                 std::min<size_t>(length - *copied, kCopyPipeBytes), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return LastWinError();
    if (got == 0) return winerr::kHandleEof;
    size_t inPipe = static_cast<size_t>(got);
    while (inPipe > 0) {
      const ssize_t put = ::splice(pipe_[0], nullptr, fd_, nullptr, inPipe, 0);
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return LastWinError();
      if (put == 0) return winerr::kDiskFull;  // no progress: the device took nothing
      inPipe -= static_cast<size_t>(put);
      *copied += static_cast<size_t>(put);
      written_ += static_cast<uint64_t>(put);
    }
  }
  return winerr::kSuccess;
}

int32_t OutputFile::CopyPlainly(int source, uint64_t offset, size_t length, size_t* copied) {
  std::vector<unsigned char> bytes(length);
  size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(source, bytes.data() + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastWinError();
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  const int32_t rc = Write(bytes.data(), got, copied);
  if (rc != 0) return rc;
  return got == length ? winerr::kSuccess : winerr::kHandleEof;
}

void OutputFile::ClosePipe() {
  for (int& end : pipe_) {
    if (end >= 0) ::close(end);
    end = -1;
  }
}

int32_t OutputFile::Close() {
  ClosePipe();
  if (fd_ < 0) return winerr::kSuccess;
  int32_t result = winerr::kSuccess;
  if (::close(fd_) != 0 && errno != EINTR) {
    result = LastWinError();
    writeFailed_ = true;
  }
  fd_ = -1;
  path_.clear();
  return result;
}

void OutputFile::Discard() {
  Close();
  const ScopedFileIdentity removing(identity_);
  struct stat st {};
  if (removing.error() == 0 && folder_ &&
      ::fstatat(folder_->fd, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      st.st_dev == device_ && st.st_ino == inode_)
    ::unlinkat(folder_->fd, name_.c_str(), 0);
  Forget();
}

void OutputFile::Forget() {
  folder_.reset();
  name_.clear();
}

int32_t CreateUniqueFile(const std::string& folder, std::string_view name, OutputFile* file,
                         std::string* createdPath) {
  if (file == nullptr) return winerr::kInvalidParameter;
  return CreateUnique(
      folder, name,
      [file](const std::string& path, int* err) {
        const int32_t rc = file->Open(path);
        *err = rc == winerr::kFileExists ? EEXIST : 0;
        return rc;
      },
      createdPath);
}

int32_t CreateUniqueFolder(const std::string& folder, std::string_view name,
                           std::string* createdPath) {
  return CreateUnique(
      folder, name,
      [](const std::string& path, int* err) {
        const int32_t rc = CreateNewOutputFolder(path);
        *err = rc == winerr::kFileExists ? EEXIST : 0;
        return rc;
      },
      createdPath);
}
