#pragma once
// The only files the program writes are its own, under the data folder (scan results, scan
// history, previews). Sources never go through here: they are opened read-only by DeviceFile.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class WritableFile {
 public:
  WritableFile() = default;
  ~WritableFile();
  WritableFile(const WritableFile&) = delete;
  WritableFile& operator=(const WritableFile&) = delete;
  WritableFile(WritableFile&& other) noexcept;
  WritableFile& operator=(WritableFile&& other) noexcept;

  // Every open refuses a symbolic link in the path's last component and anything but a
  // regular file there (kAccessDenied), without blocking on it; below the data home a link in
  // place of a folder is refused too (kStoppedOnSymlink, see OpenOwnFolder).
  // Opens for reading and writing, creating the file (mode 0600) when missing.
  int32_t OpenAlways(const std::string& path);
  // Creates the file, or truncates an existing one.
  int32_t CreateTruncate(const std::string& path);
  // Creates a file that must not exist yet.
  int32_t CreateNew(const std::string& path);
  // Opens an existing file for reading only.
  int32_t OpenForReading(const std::string& path);
  // Creates a file that must not exist yet, the entry `name` of a folder held open (see
  // OwnFolder): reached through that descriptor alone; path() then gives the name.
  int32_t CreateNewIn(int folder, const std::string& name);
  // The same after removing whatever has the name there (a file, or a link itself; never a
  // folder): the file is always a new one, whatever was left or planted under its name.
  int32_t CreateFreshIn(int folder, const std::string& name);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Positioned write of all bytes (short writes are continued). 0 or the error.
  int32_t WriteAt(uint64_t offset, const void* data, size_t length);
  // Positioned read that retries short reads; *got tells what arrived. Reading at the end
  // succeeds with 0 bytes.
  int32_t ReadAt(uint64_t offset, void* buffer, size_t length, size_t* got) const;
  int32_t Size(uint64_t* bytes) const;
  int32_t Truncate(uint64_t length);
  int32_t Sync();
  // Starts writing what was written out to the disk without waiting, so that a later Sync of
  // this and other files waits for one commit instead of one each. Advisory: errors show at Sync.
  void StartWriteback();

 private:
  int32_t OpenWith(const std::string& path, int flags);
  int32_t OpenIn(int folder, const std::string& name, int flags, const std::string& path);
  int fd_ = -1;
  std::string path_;
};

// Replaces `path` whole: the bytes go to `tempPath` (created new), which is synced and then renamed over
// `path`, so a crash leaves either the old file or the new one, never a mixture.
int32_t ReplaceFileWhole(const std::string& path, const std::string& tempPath,
                         std::string_view bytes);

// Several whole-file replacements made durable together: Add writes each file's bytes to its
// temporary file and starts writing them out; Commit waits for all of them, renames each over
// its file and syncs each folder once. Same guarantee as ReplaceFileWhole, one wait instead of
// one per file.
class FileReplacements {
 public:
  // 0, or the error; a failed file is left out of the commit (and its old file stays).
  int32_t Add(const std::string& path, const std::string& tempPath, std::string_view bytes);
  // The first error of the syncs and renames; 0 when every added file replaced its old one.
  int32_t Commit();

 private:
  struct Staged {
    WritableFile temp;
    std::string path;
    std::string tempPath;
  };
  std::vector<Staged> staged_;
};

// Reads a whole file (at most maxBytes). 0, or the error; a missing file gives kFileNotFound.
int32_t ReadWholeFile(const std::string& path, std::string* bytes, uint64_t maxBytes = UINT64_MAX);

int32_t RenameFile(const std::string& from, const std::string& to);
int32_t DeleteFileAt(const std::string& path);
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
