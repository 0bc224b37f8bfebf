/*
 * Owns one file descriptor for positioned reads and writes, and builds whole-file replacement on
 * top of it. Opens by path first open the parent folder, then go through OpenIn, which accepts
 * only regular files. FileReplacements works in two stages: Add writes each new content to a
 * temporary file, and Commit syncs them all, renames them into place and syncs the folders.
 * Results are codes with 0 for success, and errno is translated before any clean-up call can
 * change it.
 */
#include "platform/writable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

#include "platform/data_folder.h"
#include "platform/entry_name.h"
#include "platform/positioned_read.h"
#include "platform/win_error.h"

WritableFile::~WritableFile() { Close(); }

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
WritableFile::WritableFile(WritableFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

WritableFile& WritableFile::operator=(WritableFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

int32_t WritableFile::OpenWith(const std::string& path, int flags) {
  Close();
  // The program's own files are never reached through a link planted in their place or in
  // the place of a folder of ours, and never block on a FIFO or a device planted there.
  std::string name;
  int32_t error = winerr::kSuccess;
  const int parent = OpenOwnParent(path, &name, &error);
  if (parent < 0) return error;
  // The parent descriptor is needed only for this call and is closed whether or not the open
  // worked; the file's own descriptor does not depend on it.
  error = OpenIn(parent, name, flags, path);
  ::close(parent);
  return error;
}

int32_t WritableFile::OpenIn(int folder, const std::string& name, int flags, const std::string& path) {
  Close();
  // A link in the last place makes the open fail with ELOOP, reported as access denied. A new file
  // gets mode 0600, less the umask, so other accounts cannot read it.
  const int fd = ::openat(folder, name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return LastWinError();
  struct stat st {};
  // The type is checked on the open descriptor, not by name, so the entry cannot be swapped
  // between check and use. Once it is known to be a regular file, O_NONBLOCK has done its work and
  // is cleared.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return winerr::kAccessDenied;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  path_ = path;
  return winerr::kSuccess;
}

int32_t WritableFile::OpenAlways(const std::string& path) { return OpenWith(path, O_RDWR | O_CREAT); }

int32_t WritableFile::CreateTruncate(const std::string& path) {
  return OpenWith(path, O_RDWR | O_CREAT | O_TRUNC);
}

int32_t WritableFile::CreateNew(const std::string& path) {
  // With O_EXCL an existing entry of any kind, even a dangling link, fails with kAlreadyExists.
  return OpenWith(path, O_RDWR | O_CREAT | O_EXCL);
}

int32_t WritableFile::OpenForReading(const std::string& path) { return OpenWith(path, O_RDONLY); }

int32_t WritableFile::CreateNewIn(int folder, const std::string& name) {
  // A name with a '/' in it could lead openat out of the folder, so it is refused before the call.
  if (!IsSingleName(name)) return winerr::kInvalidName;
  return OpenIn(folder, name, O_RDWR | O_CREAT | O_EXCL, name);
}

int32_t WritableFile::CreateFreshIn(int folder, const std::string& name) {
  // Nothing there, or a folder: the create says so.
  if (IsSingleName(name)) ::unlinkat(folder, name.c_str(), 0);
  // Removing the old entry instead of truncating it leaves other hard links to that file with
  // their content. If something takes the name in between, the create fails.
  return CreateNewIn(folder, name);
}

void WritableFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  path_.clear();
}

int32_t WritableFile::WriteAt(uint64_t offset, const void* data, size_t length) {
  if (fd_ < 0) return winerr::kInvalidHandle;
  const auto* p = static_cast<const unsigned char*>(data);
  size_t done = 0;
  while (done < length) {
    const uint64_t pos = offset + done;
    // Checked on every round, before the cast, since a larger value would become a negative off_t.
    if (pos > static_cast<uint64_t>(INT64_MAX)) return winerr::kInvalidParameter;
    const ssize_t n = ::pwrite(fd_, p + done, length - done, static_cast<off_t>(pos));
    if (n < 0) {
      // Interrupted before anything was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      return LastWinError();
    }
    // Without this a write that makes no progress would loop for ever.
    if (n == 0) return winerr::kWriteFault;
    // pwrite may take less than asked: of 10 bytes it may write 6, and the next round writes 4 at
    // offset + 6. After an error the earlier pieces stay in the file.
    done += static_cast<size_t>(n);
  }
  return winerr::kSuccess;
}

int32_t WritableFile::ReadAt(uint64_t offset, void* buffer, size_t length, size_t* got) const {
  if (got) *got = 0;
  if (fd_ < 0) return winerr::kInvalidHandle;
  return PreadFully(fd_, offset, buffer, length, got);
}

int32_t WritableFile::Size(uint64_t* bytes) const {
  if (fd_ < 0 || bytes == nullptr) return winerr::kInvalidHandle;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return LastWinError();
  *bytes = static_cast<uint64_t>(st.st_size);
  return winerr::kSuccess;
}

int32_t WritableFile::Truncate(uint64_t length) {
  if (fd_ < 0) return winerr::kInvalidHandle;
  if (length > static_cast<uint64_t>(INT64_MAX)) return winerr::kInvalidParameter;
  // Also lengthens: a length past the end adds zero bytes.
  if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) return LastWinError();
  return winerr::kSuccess;
}

int32_t WritableFile::Sync() {
  if (fd_ < 0) return winerr::kInvalidHandle;
  if (::fsync(fd_) != 0) return LastWinError();
  return winerr::kSuccess;
}

void WritableFile::StartWriteback() {
  // Offset 0 and length 0 cover the whole file. This only starts the writing and promises nothing
  // about durability; the fsync in Commit then has less left to wait for.
  if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

namespace {
std::string ParentFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}
}  // namespace

int32_t ReplaceFileWhole(const std::string& path, const std::string& tempPath,
                         std::string_view bytes) {
  FileReplacements one;
  const int32_t rc = one.Add(path, tempPath, bytes);
  // Nothing is staged after a failed Add, so the file at path is still the old one.
  if (rc != 0) return rc;
  return one.Commit();
}

int32_t FileReplacements::Add(const std::string& path, const std::string& tempPath,
                              std::string_view bytes) {
  // A left-over temporary file (or whatever was planted under its name) goes; the new one is
  // created new, so the bytes land in no other file.
  int32_t rc = DeleteFileAt(tempPath);
  if (rc != 0 && rc != winerr::kFileNotFound) return rc;
  Staged staged;
  rc = staged.temp.CreateNew(tempPath);
  if (rc != 0) return rc;
  // A partial temporary file never replaces the old one; the next save truncates it.
  rc = staged.temp.WriteAt(0, bytes.data(), bytes.size());
  // Returning here closes the temporary file but leaves it on disk; the next Add with the same
  // tempPath deletes it.
  if (rc != 0) return rc;
  staged.temp.StartWriteback();
  staged.path = path;
  staged.tempPath = tempPath;
  // Only a completely written file is staged. Its descriptor stays open until Commit, so a large
  // batch holds as many descriptors.
  staged_.push_back(std::move(staged));
  return winerr::kSuccess;
}

int32_t FileReplacements::Commit() {
  // Taking the list leaves the object empty, so it can be filled again whatever happens below.
  std::vector<Staged> staged = std::move(staged_);
  staged_.clear();
  int32_t first = winerr::kSuccess;
  // Every temporary file is synced before the first rename: a rename is a change of its own
  // that a later file's sync would have to commit again, one wait per file.
  std::vector<bool> synced(staged.size(), false);
  for (size_t i = 0; i < staged.size(); ++i) {
    const int32_t rc = staged[i].temp.Sync();
    staged[i].temp.Close();
    synced[i] = rc == 0;
    // The first error is kept, but the rest of the batch goes on. If the second of three files
    // fails to sync, the first and third are still replaced and the second keeps its old content.
    if (rc != 0 && first == 0) first = rc;
  }
  std::vector<std::string> folders;
  for (size_t i = 0; i < staged.size(); ++i) {
    if (!synced[i]) continue;
    const int32_t rc = RenameFile(staged[i].tempPath, staged[i].path);
    if (rc != 0) {
      if (first == 0) first = rc;
      continue;
    }
    const std::string folder = ParentFolder(staged[i].path);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
  }
  // A rename is lasting only once its folder is synced. Each folder is synced once however many
  // files it received, and a failure here does not change the result.
  for (const std::string& folder : folders) SyncFolder(folder);
  return first;
}

int32_t ReadWholeFile(const std::string& path, std::string* bytes, uint64_t maxBytes) {
  WritableFile file;
  int32_t rc = file.OpenForReading(path);
  if (rc != 0) return rc;
  uint64_t size = 0;
  rc = file.Size(&size);
  if (rc != 0) return rc;
  // A longer file is not an error: the caller gets its first maxBytes bytes and success.
  if (size > maxBytes) size = maxBytes;
  if (size > SIZE_MAX / 2) return winerr::kNotEnoughMemory;
  bytes->assign(static_cast<size_t>(size), '\0');
  size_t got = 0;
  rc = file.ReadAt(0, bytes->data(), bytes->size(), &got);
  // The file may have shrunk since its size was read, so the unused zero bytes are cut off. After
  // a read error, bytes holds what was read before it.
  bytes->resize(got);
  return rc;
}

int32_t RenameFile(const std::string& from, const std::string& to) {
  std::string fromName, toName;
  int32_t error = winerr::kSuccess;
  const int fromFolder = OpenOwnParent(from, &fromName, &error);
  if (fromFolder < 0) return error;
  const int toFolder = OpenOwnParent(to, &toName, &error);
  if (toFolder < 0) {
    ::close(fromFolder);
    return error;
  }
  // Replaces an existing target in one step, so a reader sees the old file or the new one. Both
  // names must be on the same file system.
  const int rc = ::renameat(fromFolder, fromName.c_str(), toFolder, toName.c_str());
  error = rc != 0 ? LastWinError() : winerr::kSuccess;
  ::close(fromFolder);
  ::close(toFolder);
  return error;
}

int32_t DeleteFileAt(const std::string& path) {
  std::string name;
  int32_t error = winerr::kSuccess;
  const int folder = OpenOwnParent(path, &name, &error);
  if (folder < 0) return error;
  // Removes the entry itself, a link and not its target. A folder is not removed and gives an
  // error.
  error = ::unlinkat(folder, name.c_str(), 0) != 0 ? LastWinError() : winerr::kSuccess;
  ::close(folder);
  return error;
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat follows links, unlike the opens above, so true does not promise that OpenForReading
  // succeeds. False covers every failure of stat, not just a missing file.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
