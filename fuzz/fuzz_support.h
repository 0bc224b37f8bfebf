#pragma once
// What the fuzz targets share: a scratch data folder in memory for the scans' result files, and
// images held in memory (no files on a disk per input).
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/memory_image.h"

// The data folder of the scans (XDG_DATA_HOME), in /dev/shm where there is one: the result
// store syncs its files, which costs nothing there.
inline const std::string& FuzzScratchFolder() {
  static const std::string folder = [] {
    const bool shm = access("/dev/shm", W_OK) == 0;
    std::string pattern = std::string(shm ? "/dev/shm" : "/tmp") + "/corv-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern.data());
    std::string path = made ? made : "/tmp";
    setenv("XDG_DATA_HOME", path.c_str(), 1);
    return path;
  }();
  return folder;
}

// The scans' result files, removed after each input (stores of the same minute share names).
inline void ForgetScans() {
  std::error_code ignored;
  std::filesystem::remove_all(FuzzScratchFolder() + "/CorvFileRecovery", ignored);
}

// A sparse image (fuzz/make_image_seed.py): u32 image size, then chunks of u32 offset, u16
// length and the bytes. Chunks are clipped to the image; the rest of it reads as zeros.
inline bool LoadSparseImage(MemoryImage* image, const uint8_t* data, size_t size,
                            uint64_t maxBytes) {
  if (size < 4) return false;
  uint32_t imageBytes = 0;
  std::memcpy(&imageBytes, data, 4);
  const uint64_t total = std::min<uint64_t>(imageBytes, maxBytes) / 512 * 512;
  if (total == 0 || !image->Reset(total)) return false;
  size_t at = 4;
  while (at + 6 <= size) {
    uint32_t offset = 0;
    uint16_t length = 0;
    std::memcpy(&offset, data + at, 4);
    std::memcpy(&length, data + at + 4, 2);
    at += 6;
    const size_t n = std::min<size_t>(length, size - at);
    if (offset < total) {
      const size_t fits = static_cast<size_t>(std::min<uint64_t>(n, total - offset));
      if (!image->Write(offset, data + at, fits)) return false;
    }
    at += n;
  }
  return true;
}
