/*
 * Helpers for finding a carved file's length by reading past its first sector. They limit how far
 * to read, report progress and pass on a stop request, find markers cut by a chunk border, and
 * look for the sector where another file begins. Most take their position and sector size from the
 * shared carve context, so it must describe the current file before they are called.
 */
#include "engine/carving/length_read_on.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "engine/carving/carve_core.h"
#include "engine/core/remaining_time.h"

uint64_t ReadOnSectorBudget(uint64_t capBytes) {
  const CarveContext& ctx = GetCarveContext();
  if (ctx.sectorSize <= 0) return 0;
  uint64_t budget = capBytes / static_cast<uint64_t>(ctx.sectorSize);
  const uint64_t end = CarveAreaEndSector();
  if (end != 0) {
    // Reading on starts one sector after the file's first. With start 100 and area end 110, at
    // most 9 sectors remain; an end of 0 sets no limit.
    const uint64_t firstReadable = ctx.startSector + 1;
    budget = firstReadable >= end ? 0 : std::min(budget, end - firstReadable);
  }
  return budget;
}

// The sweep's estimate stands still while one file is read on: a read-on of gigabytes that
// began in the sweep's first second would say "estimating" to its end. After a few seconds of
// its own, the read-on's pace gives the time left of the sweep.
int32_t ReadOnRemainingSeconds(uint64_t sectorsReadSoFar) {
  constexpr auto kOwnPaceAfter = std::chrono::seconds(3);
  const CarveContext& ctx = GetCarveContext();
  const uint64_t position = ctx.sectorsDone + sectorsReadSoFar;
  // The position is held to the total, as the unsigned subtraction would wrap beyond it. A
  // negative result means no pace of its own yet, and the sweep's estimate is used.
  const int32_t own = RemainingAtPace(ctx.totalSectors - std::min(position, ctx.totalSectors), sectorsReadSoFar,
                                      std::chrono::steady_clock::now() - ctx.carveStart, kOwnPaceAfter);
  return own >= 0 ? own : ctx.remainingSeconds;
}

bool ReportReadOnProgress(uint64_t sectorsReadSoFar) {
  CarveContext& ctx = GetCarveContext();
  if (ctx.scanCallback == nullptr) return true;
  const uint64_t position = ctx.sectorsDone + sectorsReadSoFar;
  // The scale starts at 10, so sector 500 of 1000 is reported as 60.
  const uint64_t percent = (ctx.totalSectors != 0 ? position * 100 / ctx.totalSectors : 0) + 10;
  ctx.callbackAnswer =
      ctx.scanCallback(ctx.callbackContext, static_cast<int32_t>(percent), ctx.scale,
                       ReadOnRemainingSeconds(sectorsReadSoFar), position,
                       ctx.totalSectors, ctx.filesFound, 0);
  // Zero means go on; another answer makes this return false and stays in the context.
  return ctx.callbackAnswer == 0;
}

uint64_t CapToCarveArea(uint64_t length) {
  const CarveContext& ctx = GetCarveContext();
  const uint64_t end = CarveAreaEndSector();
  if (end == 0 || ctx.sectorSize <= 0) return length;
  // Unlike the read-on budget, this counts the file's first sector: start 100, end 110 and
  // 512-byte sectors allow 5120 bytes.
  const uint64_t sectors = end > ctx.startSector ? end - ctx.startSector : 0;
  const uint64_t ss = static_cast<uint64_t>(ctx.sectorSize);
  // Held at the maximum where the product would overflow.
  const uint64_t areaBytes = sectors > UINT64_MAX / ss ? UINT64_MAX : sectors * ss;
  return std::min(length, areaBytes);
}

int64_t FindStraddlingMarker(const ReadOnChunk& c, const uint8_t* marker, uint32_t length) {
  if (marker == nullptr || length < 2 || c.before == nullptr || c.beforeBytes == 0) return -1;
  // Taking at most length - 1 bytes from each side means a hit must cross the border. For a
  // 12-byte marker the window is 11 + 11 bytes.
  const uint32_t back = std::min(c.beforeBytes, length - 1);
  const uint32_t ahead = std::min(length - 1, c.searchBytes);
  uint8_t window[2 * kReadOnSeamBytes];
  if (back + ahead > sizeof window || back + ahead < length) return -1;
  std::memcpy(window, c.before + c.beforeBytes - back, back);
  std::memcpy(window + back, c.bytes, ahead);
  for (uint32_t at = 0; at < back && at + length <= back + ahead; ++at)
    if (std::memcmp(window + at, marker, length) == 0)
      return static_cast<int64_t>(c.base - back + at);
  return -1;
}

namespace {

bool FindStart(const uint8_t* buffer, int32_t byteCount, uint64_t* length, uint32_t mode) {
  CarveContext& ctx = GetCarveContext();
  if (buffer == nullptr || byteCount <= 0 || ctx.sectorSize <= 0 || length == nullptr)
    return false;
  const uint64_t sectors = static_cast<uint64_t>(byteCount) / ctx.sectorSize;
  if (sectors == 0) return false;
  // The buffer is taken to begin one sector after the current one.
  const SectorClass found = ClassifySectors(buffer, byteCount, ctx.currentSector + 1, mode);
  // An index outside the buffer means no new file was found, and the length stays as it was.
  // Otherwise the whole sectors before the hit are added: index 3 with 512-byte sectors adds 1536.
  if (static_cast<uint64_t>(found.sector) >= sectors) return false;
  *length += static_cast<uint64_t>(found.sector) * ctx.sectorSize;
  return true;
}

}  // namespace

bool FindNextFileStart(const uint8_t* buffer, int32_t byteCount, uint64_t* length) {
  return FindStart(buffer, byteCount, length, kClassifyFast);
}

bool FindNextFileStartSkippingMpeg(const uint8_t* buffer, int32_t byteCount, uint64_t* length) {
  return FindStart(buffer, byteCount, length, kClassifySkipMpeg);
}
