#pragma once
// A disk image held in memory (a file on /dev/shm, in a folder of its own that only its maker
// can change), opened by the engines through its path like any image file: for inputs that
// should not go through files on a disk (fuzzing). An image must be a regular file reached
// without a link, so a memfd's /proc/self/fd name would be refused.
#include <cstddef>
#include <cstdint>
#include <string>

class MemoryImage {
 public:
  MemoryImage();
  ~MemoryImage();
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  // Replaces the image's bytes; false when the memory cannot be had.
  bool Assign(const uint8_t* data, size_t size);
  // An image of `size` zero bytes (they take no memory until written).
  bool Reset(uint64_t size);
  bool Write(uint64_t offset, const uint8_t* data, size_t length);
  // The image's path; empty when it could not be created.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string folder_;
  std::string path_;
};
