#pragma once
// Helpers of the carving tests: a raw image on disk opened as a carving source, and the carve
// context set to look at one of its sectors.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/carving/carve_core.h"
#include "engine/core/sector_reader.h"
#include "test_support.h"

class CarveImage {
 public:
  // sparseBytes: the file is then extended with a hole to that size (zeros that cost no disk).
  explicit CarveImage(const std::vector<uint8_t>& bytes, const std::string& name = "carve.img",
                      uint64_t sparseBytes = 0) {
    path_ = dir_.File(name);
    WriteFileBytes(path_, bytes);
    if (sparseBytes > bytes.size()) ExtendFile(path_, sparseBytes);
    opened_ = OpenImageFile(&disk_, path_) == 0;
  }
  ~CarveImage() { CloseDisk(&disk_); }
  CarveImage(const CarveImage&) = delete;
  CarveImage& operator=(const CarveImage&) = delete;

  bool opened() const { return opened_; }
  DiskHandle* disk() { return &disk_; }
  const std::string& path() const { return path_; }
  const ScratchDir& dir() const { return dir_; }

  // The context as a carve of `sector` sets it, with the sweep flags given.
  void Aim(uint64_t sector, uint32_t checkTs = 0, uint32_t lastMts = 0) {
    CarveContext& ctx = GetCarveContext();
    ctx.disk = &disk_;
    ctx.sectorSize = 512;
    ctx.startSector = sector;
    ctx.currentSector = sector;
    ctx.checkTsContinuation = checkTs;
    ctx.lastCarveWasMts = lastMts;
    ctx.endSector = 0;
    ctx.scanCallback = nullptr;
  }

 private:
  ScratchDir dir_;
  std::string path_;
  DiskHandle disk_;
  bool opened_ = false;
};

// The candidate a sweep of `disk` (512-byte sectors) hands carving at `sector`.
inline CarveCandidate CandidateAt(DiskHandle* disk, const uint8_t* bytes, uint64_t sector,
                                  uint64_t sectorsDone, uint64_t totalSectors,
                                  uint64_t filesFound = 0) {
  CarveCandidate c;
  c.disk = disk;
  c.sectorSize = 512;
  c.bytes = bytes;
  c.byteCount = 512;
  c.startSector = sector;
  c.sectorsDone = sectorsDone;
  c.totalSectors = totalSectors;
  c.filesFound = filesFound;
  return c;
}

// Puts bytes into an image buffer at a byte offset, growing it as needed.
inline void Place(std::vector<uint8_t>* image, size_t offset, const std::vector<uint8_t>& bytes) {
  if (image->size() < offset + bytes.size()) image->resize(offset + bytes.size(), 0);
  std::memcpy(image->data() + offset, bytes.data(), bytes.size());
}

inline std::vector<uint8_t> Bytes(const char* text, size_t n) {
  return std::vector<uint8_t>(reinterpret_cast<const uint8_t*>(text),
                              reinterpret_cast<const uint8_t*>(text) + n);
}

// Leaves the process-wide carve state as a fresh process has it.
inline void ResetCarveState() {
  CarveContext& ctx = GetCarveContext();
  ctx.disk = nullptr;
  ctx.sectorSize = 512;
  ctx.startSector = ctx.currentSector = 0;
  ctx.checkTsContinuation = 1;
  ctx.lastCarveWasMts = 0;
  ctx.scanCallback = nullptr;
  ctx.recoverCallback = nullptr;
  ctx.callbackContext = nullptr;
  ctx.callbackAnswer = 0;
  ctx.endSector = 0;
  ResetMpegTsCarveList();
}
