#include "engine/carving/carve_file_reader.h"

#include <algorithm>

#include "engine/carving/carve_context.h"
#include "engine/carving/length_read_on.h"

CarveFileReader::CarveFileReader(const uint8_t* first, int32_t firstBytes, uint64_t capBytes) {
  const CarveContext& ctx = GetCarveContext();
  sectorBytes_ = ctx.sectorSize > 0 ? static_cast<uint64_t>(ctx.sectorSize) : 512;
  const uint64_t cap = capBytes > UINT64_MAX - sectorBytes_ ? UINT64_MAX : capBytes + sectorBytes_;
  limit_ = CapToCarveArea(cap);
  // The first sector as the match rule saw it: a file that ends in it needs no read.
  if (first != nullptr && firstBytes > 0 && static_cast<uint64_t>(firstBytes) == sectorBytes_) {
    window_ = first;
    windowBytes_ = std::min<uint64_t>(sectorBytes_, limit_);
  }
}

bool CarveFileReader::Load(uint64_t offset) {
  if (stopped_ || offset >= limit_) return false;
  const CarveContext& ctx = GetCarveContext();
  const uint64_t sector = offset / sectorBytes_;
  const uint64_t start = sector * sectorBytes_;
  const uint64_t chunkSectors = std::max<uint64_t>(1, kCarveBufferBytes / sectorBytes_);
  const uint64_t limitSectors = (limit_ - start + sectorBytes_ - 1) / sectorBytes_;
  const uint64_t count = std::min(chunkSectors, limitSectors);
  // The context's read-on buffer: no read-on runs while a structure is walked.
  uint8_t* buffer = CarveReadBuffer();
  if (buffer == nullptr || count * sectorBytes_ > kCarveBufferBytes) return false;
  if (sector > UINT64_MAX - ctx.startSector) return false;
  const uint8_t* bytes =
      ReadOrBorrowCarveSectors(ctx.startSector + sector, static_cast<int32_t>(count), buffer);
  window_ = nullptr;
  windowBytes_ = 0;
  if (bytes == nullptr) return false;
  if (!ReportReadOnProgress(sector + count)) {
    stopped_ = true;
    return false;
  }
  window_ = bytes;
  windowStart_ = start;
  windowBytes_ = std::min(count * sectorBytes_, limit_ - start);
  return true;
}

const uint8_t* CarveFileReader::PeekLoading(uint64_t offset, uint32_t count) {
  if (count == 0 || count > kMaxPeek || offset >= limit_ || count > limit_ - offset) return nullptr;
  const bool inside = window_ != nullptr && offset >= windowStart_ &&
                      offset - windowStart_ + count <= windowBytes_;
  if (!inside && !Load(offset)) return nullptr;
  // A window starts at the sector holding `offset` and is at least one sector long, so the
  // bytes lie in it unless the limit cut them (checked above) or the read came short.
  if (offset - windowStart_ + count > windowBytes_) return nullptr;
  return window_ + (offset - windowStart_);
}

const uint8_t* CarveFileReader::Run(uint64_t offset, uint64_t* count) {
  const bool inside = window_ != nullptr && offset >= windowStart_ &&
                      offset - windowStart_ < windowBytes_;
  if (!inside && !Load(offset)) return nullptr;
  if (offset - windowStart_ >= windowBytes_) return nullptr;
  *count = windowBytes_ - (offset - windowStart_);
  return window_ + (offset - windowStart_);
}
