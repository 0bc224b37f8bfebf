#pragma once
// What the carved formats share: the description each format file gives (CarveFormat), buffer
// tests, the sector size, caps, and the end-marker tests that the read-on length rules plug into
// ReadOnLength.
//
// Every match rule first makes sure the buffer holds the bytes it looks at. The compound-file,
// office-package and transport-stream rules read the file's further sectors from the source,
// relative to the context's current sector, each into buffers of their own (the shared read-on
// buffer may hold the very sector they are judging). Length fields read from a file are
// untrusted: every result is cut to the format's cap and to the end of the carved area.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/carve_context.h"
#include "engine/carving/carve_file_reader.h"
#include "engine/carving/carve_format.h"
#include "engine/carving/file_type_table.h"
#include "engine/carving/length_read_on.h"
#include "engine/carving/length_rules.h"
#include "engine/carving/match_rules.h"

namespace carve_format {

using namespace std::string_view_literals;

// Byte 0 is one of `first` and byte 1 one of `second` (none listed: any byte).
constexpr FileTypeSignature Starts(std::string_view first, std::string_view second) {
  return {first, second, {}, 0};
}
constexpr FileTypeSignature At(uint8_t offset, std::string_view pattern) {
  return {{}, {}, pattern, offset};
}
constexpr FileTypeSignature StartsOrAt(std::string_view first, std::string_view second,
                                       uint8_t offset, std::string_view pattern) {
  return {first, second, pattern, offset};
}

inline bool Has(const uint8_t* buffer, int32_t byteCount, int32_t atLeast) {
  return buffer != nullptr && byteCount >= atLeast;
}

inline bool Eq(const uint8_t* p, const char* text, size_t n) { return std::memcmp(p, text, n) == 0; }

inline uint64_t SectorSize() {
  const int32_t ss = GetCarveContext().sectorSize;
  return ss > 0 ? static_cast<uint64_t>(ss) : 512;
}

inline uint64_t Capped(uint64_t length, uint64_t cap) { return CapToCarveArea(std::min(length, cap)); }

// The RIFF size counts the bytes after its 8-byte chunk header.
inline uint64_t RiffLength(const uint8_t* b) { return static_cast<uint64_t>(ReadLe32(b + 4)) + 8; }

inline constexpr uint8_t kEndOfCentralDirectory[4] = {'P', 'K', 5, 6};

// True when the bytes after a marker whose last byte is at `lastByte` are zero up to the end of
// that byte's sector (or of the buffer).
bool SectorTailIsZero(const uint8_t* buffer, uint64_t length, uint64_t lastByte,
                      uint64_t sectorSize);

// The first occurrence of the marker whose sector tail is zero; with `firstOnly`, only the very
// first occurrence is considered.
//
// A marker whose sector tail is zero ends at or after the last non-zero byte of its sector, so
// only each sector's last few positions are looked at, not every byte of the file's data.
int64_t FindMarkerWithZeroTail(const uint8_t* buffer, uint32_t length, const uint8_t* marker,
                               uint32_t markerLength, int32_t sectorSize, bool firstOnly);

uint64_t UntilNextFile(uint64_t cap);

// The length of an ISO media file (MP4, QuickTime, 3GP) by its top-level boxes, each by its
// size, up to the first bytes that are no known top-level box. 0 when the walk met no movie
// box and no media data box, a box that runs to the end of the source (size 0), or the bytes
// ran out inside a box.
uint64_t WalkMediaBoxes(CarveFileReader& r);

// The offset in the chunk of the first occurrence, or -1.
int64_t FirstInChunk(const ReadOnChunk& c, const uint8_t* marker, uint32_t length);

// Whether the sector tail after a marker that starts at file offset `start` is zero.
bool TailIsZeroAfter(const ReadOnChunk& c, uint64_t start, uint32_t length);

// Forward marker: the first occurrence (a straddling one comes first; with `zeroTail` only one
// whose sector tail is zero) ends the file `extra` bytes after the marker's start.
template <size_t N>
auto ForwardMarker(const uint8_t (&marker)[N], uint64_t extra, bool zeroTail) {
  return [&marker, extra, zeroTail](const ReadOnChunk& c, uint64_t* length) {
    const int64_t straddle = FindStraddlingMarker(c, marker, N);
    if (straddle >= 0 && (!zeroTail || TailIsZeroAfter(c, straddle, N))) {
      *length = static_cast<uint64_t>(straddle) + extra;
      return true;
    }
    const int64_t at = zeroTail ? FindMarkerWithZeroTail(c.bytes, c.searchBytes, marker, N,
                                                         static_cast<int32_t>(SectorSize()), false)
                                : FirstInChunk(c, marker, N);
    if (at < 0) return false;
    *length = c.base + static_cast<uint64_t>(at) + extra;
    return true;
  };
}

// Backward marker: the last occurrence in the chunk, else one that straddles its start.
template <size_t N>
auto BackwardMarker(const uint8_t (&marker)[N], uint64_t extra) {
  return [&marker, extra](const ReadOnChunk& c, uint64_t* length) {
    const uint8_t* hit = FindBytesReverse(c.bytes, c.searchBytes, marker, N);
    if (hit != nullptr) {
      *length = c.base + static_cast<uint64_t>(hit - c.bytes) + extra;
      return true;
    }
    const int64_t straddle = FindStraddlingMarker(c, marker, N);
    if (straddle < 0) return false;
    *length = static_cast<uint64_t>(straddle) + extra;
    return true;
  };
}

// A marker in the first sector itself ends the file without reading on.
template <size_t N>
int64_t FirstSectorMarker(const uint8_t* b, int32_t n, const uint8_t (&marker)[N]) {
  if (b == nullptr || n <= 0) return -1;
  return FindMarkerWithZeroTail(b, static_cast<uint32_t>(n), marker, N,
                                static_cast<int32_t>(SectorSize()), false);
}

}  // namespace carve_format
