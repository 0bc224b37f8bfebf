#include "engine/carving/carve_context.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "engine/structures/fat_structures.h"

namespace {

void FreeBufferOf(CarveContext& ctx) {
  std::free(ctx.readBuffer);
  ctx.readBuffer = nullptr;
}

// Page-aligned: the system copies into a buffer that is not cache-line aligned several times
// slower.
uint8_t* BufferOf(CarveContext& ctx) {
  if (ctx.readBuffer == nullptr) {
    ctx.readBuffer = static_cast<uint8_t*>(std::aligned_alloc(4096, kCarveBufferBytes));
    if (ctx.readBuffer != nullptr) std::memset(ctx.readBuffer, 0, kCarveBufferBytes);
  }
  return ctx.readBuffer;
}

// The thread's own context, freed with the thread.
struct ThreadCarveContext {
  CarveContext context;
  ~ThreadCarveContext() { FreeBufferOf(context); }
};

thread_local ThreadCarveContext tOwnContext;
thread_local CarveContext* tBoundContext = nullptr;

}  // namespace

CarveContext& GetCarveContext() {
  return tBoundContext != nullptr ? *tBoundContext : tOwnContext.context;
}

CarveState::CarveState(Buffer buffer) {
  if (buffer == Buffer::kNow) BufferOf(context_);
}
CarveState::~CarveState() { FreeBufferOf(context_); }

CarveBinding::CarveBinding(CarveState& state) : previous_(tBoundContext) {
  tBoundContext = &state.context();
}
CarveBinding::~CarveBinding() { tBoundContext = previous_; }

uint8_t* CarveReadBuffer() { return BufferOf(GetCarveContext()); }

const std::vector<MpegTsExtent>& MpegTsCarveList() { return GetCarveContext().mpegTsExtents; }

void AddMpegTsCarveExtent(uint64_t firstSector, uint64_t lastSector) {
  GetCarveContext().mpegTsExtents.push_back({firstSector, lastSector});
}

bool IsInMpegTsCarveList(uint64_t sector) {
  const std::vector<MpegTsExtent>& list = GetCarveContext().mpegTsExtents;
  return std::any_of(list.begin(), list.end(), [sector](const MpegTsExtent& e) {
    return sector >= e.firstSector && sector <= e.lastSector;
  });
}

void ResetMpegTsCarveList() { GetCarveContext().mpegTsExtents.clear(); }

uint64_t CarveAreaEndSector() {
  const CarveContext& ctx = GetCarveContext();
  const uint64_t diskEnd = ctx.disk != nullptr ? ctx.disk->totalSectors : 0;
  if (ctx.endSector != 0 && (diskEnd == 0 || ctx.endSector < diskEnd)) return ctx.endSector;
  return diskEnd;
}

bool ReadCarveSectors(uint64_t sector, int32_t count, uint8_t* out) {
  const CarveContext& ctx = GetCarveContext();
  if (ctx.disk == nullptr || count <= 0 || ctx.sectorSize <= 0) return false;
  int32_t got = 0;
  return ReadSectors(ctx.disk, out, sector, count, ctx.sectorSize, &got) == 0 && got == count;
}

const uint8_t* ReadOrBorrowCarveSectors(uint64_t sector, int32_t count, uint8_t* buffer) {
  const CarveContext& ctx = GetCarveContext();
  if (ctx.lender != nullptr && ctx.disk != nullptr && count > 0) {
    if (const uint8_t* lent = ctx.lender->Borrow(ctx.disk, ctx.sectorSize, sector,
                                                     static_cast<uint32_t>(count)))
      return lent;
  }
  return ReadCarveSectors(sector, count, buffer) ? buffer : nullptr;
}

bool ReadCarveBytes(uint64_t sector, uint64_t byteOffset, uint8_t* out, uint32_t length) {
  const CarveContext& ctx = GetCarveContext();
  if (ctx.sectorSize <= 0 || length == 0) return false;
  const uint64_t ss = static_cast<uint64_t>(ctx.sectorSize);
  const uint64_t skip = byteOffset / ss;
  if (sector > UINT64_MAX - skip) return false;
  const uint64_t first = sector + skip;
  const uint64_t intra = byteOffset % ss;
  const uint64_t count = (intra + length + ss - 1) / ss;
  const uint64_t bytes = count * ss;
  if (bytes > 0x7FFFFFFFu) return false;
  std::array<uint8_t, 16384> local;
  std::vector<uint8_t> heap;
  uint8_t* scratch = local.data();
  if (bytes > local.size()) {
    heap.resize(bytes);
    scratch = heap.data();
  }
  if (!ReadCarveSectors(first, static_cast<int32_t>(count), scratch)) return false;
  std::memcpy(out, scratch + intra, length);
  return true;
}

const uint8_t* FindBytes(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                         uint32_t patternLength) {
  if (buffer == nullptr || pattern == nullptr || patternLength == 0 || patternLength > length)
    return nullptr;
  // Candidates are the positions of the pattern's last byte, found with memchr, in order, so the
  // first full match is the first occurrence. In the compressed data the end markers are looked
  // for in, that byte is rare and this is many times faster than a general search; where it
  // turns out common, the general search takes over from the first start not yet tried.
  const uint32_t tail = patternLength - 1;
  const uint8_t last = pattern[tail];
  const uint8_t* const end = buffer + length;
  const uint8_t* from = buffer + tail;
  uint32_t misses = 0;
  while (from < end) {
    const auto* hit = static_cast<const uint8_t*>(std::memchr(from, last, static_cast<size_t>(end - from)));
    if (hit == nullptr) return nullptr;
    const uint8_t* start = hit - tail;
    if (start[0] == pattern[0] && std::memcmp(start, pattern, tail) == 0) return start;
    if (++misses > 16 + static_cast<uint32_t>(hit - buffer) / 64) {
      const uint8_t* next = start + 1;
      return static_cast<const uint8_t*>(memmem(next, static_cast<size_t>(end - next), pattern, patternLength));
    }
    from = hit + 1;
  }
  return nullptr;
}

const uint8_t* FindBytesReverse(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                                uint32_t patternLength) {
  if (buffer == nullptr || pattern == nullptr || patternLength == 0 || patternLength > length)
    return nullptr;
  // Candidates are positions of the pattern's first byte, found backwards with memrchr.
  size_t span = length - patternLength + 1;  // possible start offsets [0, span)
  while (span > 0) {
    const void* hit = memrchr(buffer, pattern[0], span);
    if (hit == nullptr) return nullptr;
    const uint8_t* p = static_cast<const uint8_t*>(hit);
    if (std::memcmp(p, pattern, patternLength) == 0) return p;
    span = static_cast<size_t>(p - buffer);
  }
  return nullptr;
}

namespace {

// IsMetadataLeadByte as a table.
struct MetadataLeadBytes {
  bool lead[256] = {};
  constexpr MetadataLeadBytes() {
    for (int b = 0; b < 256; ++b) lead[b] = IsMetadataLeadByte(static_cast<uint8_t>(b));
  }
};
constexpr MetadataLeadBytes kMetadataLeadBytes;

bool HasMetadataSignature(const uint8_t* sector, size_t size) {
  if (std::memcmp(sector, "FILE", 4) == 0 || std::memcmp(sector, "INDX", 4) == 0) return true;
  if (std::memcmp(sector, "RSTR", 4) == 0) {
    static const uint8_t kNtfsUtf16[8] = {'N', 0, 'T', 0, 'F', 0, 'S', 0};
    if (FindBytes(sector, static_cast<uint32_t>(size), kNtfsUtf16, 8) != nullptr) return true;
  }
  static const uint8_t kStaUtf16[8] = {'$', 0, 'S', 0, 'T', 0, 'A', 0};
  if (std::memcmp(sector, kStaUtf16, 8) == 0) return true;
  if (sector[0] == 0xEB && sector[2] == 0x90) {
    static const char* const kOemNames[] = {"MSDOS5.0", "MSWIN4.0", "MSWIN4.1", "NTFS    ",
                                            "EXFAT   "};
    for (const char* oem : kOemNames)
      if (std::memcmp(sector + 3, oem, 8) == 0) return true;
  }
  return false;
}

}  // namespace

bool IsFileSystemMetadata(const uint8_t* sector) {
  const CarveContext& ctx = GetCarveContext();
  if (sector == nullptr || ctx.sectorSize < 32) return false;
  const size_t size = static_cast<size_t>(ctx.sectorSize);
  // One look at the first byte turns most sectors away from every signature.
  if (kMetadataLeadBytes.lead[sector[0]] && HasMetadataSignature(sector, size)) return true;
  // The first sector of a sub-directory ("." and "..") is a directory sector too.
  if (sector[0] == '.' && size >= 64 && IsDotDirPair(sector) != 0) return true;
  // The test of the first entry, inline: the call alone cost more than it for most sectors.
  return MayBePlausibleDirEntry(sector) && IsPlausibleDirCluster(sector, size) != 0;
}
