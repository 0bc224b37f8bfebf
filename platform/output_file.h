#pragma once
// Files and folders that recovery and preview write, and the unique names they are made under.
// A file is always created new: recovered data never lands on top of part of an older file,
// nor goes through a link, a FIFO or a device that holds its name. Errors are the result codes of win_error.h (a full disk is
// kDiskFull, 112; a link where a folder or file of ours belongs, kStoppedOnSymlink).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "platform/file_identity.h"

// While alive on its thread, the output paths at or below `folder` are reached through one
// descriptor of it, opened here once (following links: the folder is the user's choice).
// Below it no link is followed: each folder is opened relative to its parent with O_NOFOLLOW,
// so a link planted there leads nowhere. Paths outside it have their folder opened by path.
// An engine that writes for a run needs only the paths or the files it is given.
// A folder below it, once opened, is kept open for the root's life: the files of a run made in
// one folder cost no walk each, and all of them land in the folder that walk reached.

// An opened folder, shared by the root that keeps it and the files made in it.
struct OpenFolder {
  explicit OpenFolder(int descriptor) : fd(descriptor) {}
  ~OpenFolder();
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  const int fd;
};
using OpenFolderRef = std::shared_ptr<const OpenFolder>;
class OutputRoot {
 public:
  // The folder as this thread's own identity reaches it.
  explicit OutputRoot(const std::string& folder);
  // The folder `way` was walked to, made where missing and opened from where the walk ended
  // (never by its name again), all as the way's identity, which the thread holds while the root
  // is alive: everything made, opened and removed on the thread meanwhile is done as it, is its
  // owner's from the start, and what it may not do the kernel refuses.
  OutputRoot(const std::string& folder, const FolderWay& way);
  ~OutputRoot();
  OutputRoot(const OutputRoot&) = delete;
  OutputRoot& operator=(const OutputRoot&) = delete;
  // 0 when the folder was opened; otherwise every path below it fails with this error.
  int32_t error() const { return error_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }
  // The folder `rest` below the root (split at '/'), walked from it without following a link,
  // made where missing when `create`; a folder walked before is taken as it was opened.
  int32_t Folder(const std::string& rest, bool create, OpenFolderRef* out) const;
  // Forgets the kept folder `rest` (it went away meanwhile): the next use walks again.
  void ForgetFolder(const std::string& rest) const { folders_.erase(rest); }

 private:
  void Open();

  // At most this many folders are kept; past it they are walked again.
  static constexpr size_t kKeptFolders = 256;
  mutable std::unordered_map<std::string, OpenFolderRef> folders_;
  int fd_ = -1;
  int32_t error_ = 0;
  std::string path_;
  FileIdentity identity_;
  std::unique_ptr<ScopedFileIdentity> held_;
  const OutputRoot* previous_ = nullptr;
};

// Creates the folder and its missing parents. 0 when it exists afterwards (whether made now
// or before); the error of the failing step otherwise (a file in the way: kAlreadyExists).
int32_t CreateOutputFolder(const std::string& path);
// Creates one new folder (its parent must exist): kFileExists when the name is taken.
int32_t CreateNewOutputFolder(const std::string& path);
// Whether anything holds the name (a link counts, and is not followed).
bool OutputPathExists(const std::string& path);
// Whether a folder holds the name: below a root a link there is no folder (not followed);
// elsewhere links are followed, the path being the person's own choice.
bool OutputFolderExists(const std::string& path);
// 0, or the error; a missing file is no error.
int32_t DeleteOutputFile(const std::string& path);

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the file new: kFileExists when the name is taken.
  int32_t Open(const std::string& path);
  // Writes the whole buffer, repeating after partial writes. On failure *written (if given)
  // holds the bytes that did arrive.
  int32_t Write(const void* data, size_t length, size_t* written = nullptr);
  // Appends `length` bytes of the file or block device `source` from `offset` on, copied inside
  // the system (between any two file systems): they never pass through this process. 0 when
  // all arrived; otherwise the error of either side (kHandleEof: the source ended) and *copied
  // the bytes that did.
  int32_t CopyFrom(int source, uint64_t offset, size_t length, size_t* copied);
  // Closes (nothing is synced); an error that the system reports only at the close (a full disk
  // on some file systems) is returned.
  int32_t Close();
  // Closes and removes the file this object created, through its folder's descriptor, while
  // the name still holds that file (never another file put there since).
  void Discard();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }
  // The bytes that arrived in the file since it was opened.
  uint64_t bytesWritten() const { return written_; }
  // A Write or the Close failed since it was opened: the target did not take every byte.
  bool WriteFailed() const { return writeFailed_; }

 private:
  void Forget();
  int32_t CopyThroughPipe(int source, uint64_t offset, size_t length, size_t* copied);
  int32_t CopyPlainly(int source, uint64_t offset, size_t length, size_t* copied);
  void ClosePipe();

  int fd_ = -1;
  int pipe_[2] = {-1, -1};  // CopyFrom's, made at its first use and kept until Close
  OpenFolderRef folder_;  // the folder that holds it, kept for Discard
  std::string name_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::string path_;
  uint64_t written_ = 0;
  bool writeFailed_ = false;
  FileIdentity identity_;  // the one it was made with, which removes it too
};

// Creates a new file (never opening an existing one) named after `name` in `folder`: the safe
// name, or its "(n)" variants while those exist; when the file system refuses the name itself
// the portable name is tried the same way. *createdPath gets the path of the new file.
int32_t CreateUniqueFile(const std::string& folder, std::string_view name, OutputFile* file,
                         std::string* createdPath);

// The same for a new folder.
int32_t CreateUniqueFolder(const std::string& folder, std::string_view name,
                           std::string* createdPath);
