/*
 * Keeps one image file in a freshly made private folder and writes it through a descriptor held
 * for the object's lifetime. The constructor reports no error: a failed step leaves the descriptor
 * at -1, and Reset, Write and Assign then return false. The destructor removes the file before the
 * folder, since rmdir takes only an empty one.
 */
#include "platform/memory_image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

MemoryImage::MemoryImage() {
  struct stat st {};
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)
                               ? "/dev/shm"
                               : (tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  std::string pattern = base + "/corv-image-XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable, terminated buffer.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return;
  folder_ = name.data();
  const std::string file = folder_ + "/image";
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ >= 0) path_ = file;
}

MemoryImage::~MemoryImage() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
  if (!folder_.empty()) ::rmdir(folder_.c_str());
}

bool MemoryImage::Assign(const uint8_t* data, size_t size) {
  return Reset(size) && Write(0, data, size);
}

bool MemoryImage::Reset(uint64_t size) {
  // Cutting to 0 first drops the old bytes; growing again then reads as zeros.
  return fd_ >= 0 && size <= static_cast<uint64_t>(INT64_MAX) && ::ftruncate(fd_, 0) == 0 &&
         ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool MemoryImage::Write(uint64_t offset, const uint8_t* data, size_t length) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < length) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX)) return false;
    // May take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
