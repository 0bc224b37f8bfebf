#include "platform/memory_image.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

MemoryImage::MemoryImage() {
  fd_ = memfd_create("corv-image", MFD_CLOEXEC);
  if (fd_ >= 0) path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryImage::~MemoryImage() {
  if (fd_ >= 0) ::close(fd_);
}

bool MemoryImage::Assign(const uint8_t* data, size_t size) {
  return Reset(size) && Write(0, data, size);
}

bool MemoryImage::Reset(uint64_t size) {
  return fd_ >= 0 && size <= static_cast<uint64_t>(INT64_MAX) && ::ftruncate(fd_, 0) == 0 &&
         ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
}

bool MemoryImage::Write(uint64_t offset, const uint8_t* data, size_t length) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < length) {
    if (offset + done > static_cast<uint64_t>(INT64_MAX)) return false;
    const ssize_t n = ::pwrite(fd_, data + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
