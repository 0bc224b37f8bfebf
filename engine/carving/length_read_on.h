#pragma once
// The read-on loop that the length rules share: after the first sector, read 64 KiB at a time
// into the context's read buffer (or take them from the sweep when it holds them), report
// progress, stop at the next file start (or metadata), and let the family's marker test decide
// an end inside the chunk.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/carving/carve_context.h"
#include "engine/carving/length_rules.h"

// One chunk as the marker test sees it. Only the bytes before the next file start
// (searchBytes) belong to this file; chunkBytes is what was read.
struct ReadOnChunk {
  const uint8_t* bytes;
  uint32_t chunkBytes;
  uint32_t searchBytes;
  uint64_t base;  // offset of bytes[0] from the file start
  // The last bytes of the data before this chunk (the first sector, or the previous chunk), so
  // that a marker cut by the chunk boundary is still found.
  const uint8_t* before;
  uint32_t beforeBytes;
};

constexpr uint32_t kReadOnSeamBytes = 31;  // longest marker - 1

// A marker that starts before the chunk and ends inside it, before the next file start: the
// file offset of its start, or -1.
int64_t FindStraddlingMarker(const ReadOnChunk& chunk, const uint8_t* marker, uint32_t length);

// Sectors that may still be read after the first sector: the cap, and no further than the end
// of the carved area.
uint64_t ReadOnSectorBudget(uint64_t capBytes);
// Reports progress through the context's scan callback; false when it asked to stop.
bool ReportReadOnProgress(uint64_t sectorsReadSoFar);
// The time left of the sweep that a read-on reports: the sweep's estimate when the carve
// began, then, once the read-on has gone on for seconds, the read-on's own pace.
int32_t ReadOnRemainingSeconds(uint64_t sectorsReadSoFar);

enum class ReadOnStop { kNone, kMpeg };

// Lengths never pass the end of the carved area.
uint64_t CapToCarveArea(uint64_t length);

// marker(const ReadOnChunk&, uint64_t* length) returns true when it found the end (and set
// *length); the loop then ends. `first` is the file's first sector as the rule got it (may be
// null). Returns the length reached.
template <class Marker>
uint64_t ReadOnLength(uint64_t capBytes, ReadOnStop stopKind, const uint8_t* first,
                      int32_t firstBytes, Marker&& marker) {
  CarveContext& ctx = GetCarveContext();
  ctx.lengthReadOn = true;
  const uint64_t ss = ctx.sectorSize > 0 ? static_cast<uint64_t>(ctx.sectorSize) : 512;
  uint64_t length = ss;
  uint64_t base = ss;
  uint64_t sectorsRead = 0;
  const uint64_t chunkSectors = kCarveBufferBytes / ss;
  uint64_t remaining = ReadOnSectorBudget(capBytes);
  uint8_t* buffer = CarveReadBuffer();
  if (buffer == nullptr || chunkSectors == 0) return length;
  uint8_t seam[kReadOnSeamBytes];
  uint32_t seamBytes = 0;
  if (first != nullptr && firstBytes > 0 && static_cast<uint64_t>(firstBytes) == ss) {
    seamBytes = std::min<uint32_t>(kReadOnSeamBytes, static_cast<uint32_t>(firstBytes));
    std::memcpy(seam, first + firstBytes - seamBytes, seamBytes);
  }
  while (remaining > 0) {
    const uint64_t count = std::min(chunkSectors, remaining);
    const uint8_t* chunk =
        ReadOrBorrowCarveSectors(ctx.startSector + 1 + sectorsRead, static_cast<int32_t>(count), buffer);
    if (chunk == nullptr) break;
    if (!ReportReadOnProgress(sectorsRead + count)) break;
    const uint32_t chunkBytes = static_cast<uint32_t>(count * ss);
    const uint64_t before = length;
    const bool stop = stopKind == ReadOnStop::kMpeg
                          ? FindNextFileStartSkippingMpeg(chunk, static_cast<int32_t>(chunkBytes), &length)
                          : FindNextFileStart(chunk, static_cast<int32_t>(chunkBytes), &length);
    const uint32_t searchBytes = stop ? static_cast<uint32_t>(length - before) : chunkBytes;
    if (marker(ReadOnChunk{chunk, chunkBytes, searchBytes, base, seam, seamBytes}, &length))
      break;
    if (stop) break;
    seamBytes = std::min<uint32_t>(kReadOnSeamBytes, chunkBytes);
    std::memcpy(seam, chunk + chunkBytes - seamBytes, seamBytes);
    length += chunkBytes;
    base += chunkBytes;
    sectorsRead += count;
    remaining -= count;
  }
  return CapToCarveArea(length);
}

inline auto NoMarker() {
  return [](const ReadOnChunk&, uint64_t*) { return false; };
}

// Caps in bytes.
constexpr uint64_t kMiB = 1024 * 1024;
constexpr uint64_t kGiB = 1024 * kMiB;
