#pragma once
// Files and folders that recovery and preview write. A file is always created new or
// truncated: recovered data never lands on top of part of an older file. Errors are the result
// codes of win_error.h (a full disk is kDiskFull, 112).
#include <cstddef>
#include <cstdint>
#include <string>

// Creates the folder and its missing parents. 0 when it exists afterwards (whether made now
// or before); the error of the failing step otherwise (a file in the way: kAlreadyExists).
int32_t CreateOutputFolder(const std::string& path);
bool OutputPathExists(const std::string& path);
bool OutputFolderExists(const std::string& path);
// 0, or the error; a missing file is no error.
int32_t DeleteOutputFile(const std::string& path);

class OutputFile {
 public:
  enum class Mode {
    kCreateNew,  // fails with kFileExists when the path exists
    kTruncate,   // creates, or empties an existing file
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int32_t Open(const std::string& path, Mode mode);
  // Writes the whole buffer, repeating after partial writes. On failure *written (if given)
  // holds the bytes that did arrive.
  int32_t Write(const void* data, size_t length, size_t* written = nullptr);
  // Flushes and closes; the error of a write that the system reports only now (a full disk on
  // some file systems) is returned.
  int32_t Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};
