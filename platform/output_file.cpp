#include "platform/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

bool OutputPathExists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

bool OutputFolderExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int32_t CreateOutputFolder(const std::string& path) {
  if (path.empty()) return winerr::kPathNotFound;
  if (OutputFolderExists(path)) return winerr::kSuccess;
  // Make each missing component from the top down.
  size_t pos = path[0] == '/' ? 1 : 0;
  for (;;) {
    const size_t slash = path.find('/', pos);
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return LastWinError();
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return OutputFolderExists(path) ? winerr::kSuccess : winerr::kAlreadyExists;
}

int32_t DeleteOutputFile(const std::string& path) {
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return winerr::kSuccess;
  return LastWinError();
}

OutputFile::~OutputFile() { Close(); }

int32_t OutputFile::Open(const std::string& path, Mode mode) {
  Close();
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= mode == Mode::kCreateNew ? O_EXCL : O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno == EEXIST ? winerr::kFileExists : LastWinError();
  fd_ = fd;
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
  if (written) *written = done;
  return result;
}

int32_t OutputFile::Close() {
  if (fd_ < 0) return winerr::kSuccess;
  int32_t result = winerr::kSuccess;
  if (::close(fd_) != 0 && errno != EINTR) result = LastWinError();
  fd_ = -1;
  path_.clear();
  return result;
}
