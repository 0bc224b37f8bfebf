#pragma once
// The fuzz input as a raw image (held in memory), so that the rules which read the source read it.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/core/sector_reader.h"
#include "platform/memory_image.h"

class FuzzCarveImage {
 public:
  // The input padded to whole 512-byte sectors (at least one).
  FuzzCarveImage(const uint8_t* data, size_t size) {
    bytes_.assign(data, data + size);
    bytes_.resize(std::max<size_t>(512, (size + 511) / 512 * 512), 0);
    static MemoryImage image;
    if (image.Assign(bytes_.data(), bytes_.size())) OpenImageFile(&disk_, image.path());
  }
  ~FuzzCarveImage() { CloseDisk(&disk_); }

  const std::vector<uint8_t>& bytes() const { return bytes_; }
  DiskHandle* disk() { return &disk_; }

  void Aim(uint64_t sector, uint32_t checkTs, uint32_t lastMts) {
    CarveContext& ctx = GetCarveContext();
    ctx.disk = &disk_;
    ctx.sectorSize = 512;
    ctx.startSector = ctx.currentSector = sector;
    ctx.checkTsContinuation = checkTs;
    ctx.lastCarveWasMts = lastMts;
    ctx.endSector = 0;
    ctx.scanCallback = nullptr;
  }

 private:
  std::vector<uint8_t> bytes_;
  DiskHandle disk_;
};
