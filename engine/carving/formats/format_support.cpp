#include "engine/carving/formats/format_support.h"

namespace carve_format {

// True when the bytes after a marker whose last byte is at `lastByte` are zero up to the end of
// that byte's sector (or of the buffer).
bool SectorTailIsZero(const uint8_t* buffer, uint64_t length, uint64_t lastByte,
                      uint64_t sectorSize) {
  const uint64_t sectorEnd = std::min(length, (lastByte / sectorSize + 1) * sectorSize);
  return AllZero(buffer + lastByte + 1, sectorEnd - (lastByte + 1));
}

// The first occurrence of the marker whose sector tail is zero; with `firstOnly`, only the very
// first occurrence is considered.
//
// A marker whose sector tail is zero ends at or after the last non-zero byte of its sector, so
// only each sector's last few positions are looked at, not every byte of the file's data.
int64_t FindMarkerWithZeroTail(const uint8_t* buffer, uint32_t length, const uint8_t* marker,
                               uint32_t markerLength, int32_t sectorSize, bool firstOnly) {
  if (buffer == nullptr || sectorSize <= 0 || markerLength == 0 || markerLength > length) return -1;
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  int64_t found = -1;
  for (uint64_t sectorStart = 0; sectorStart < length && found < 0; sectorStart += ss) {
    const uint64_t sectorEnd = std::min<uint64_t>(length, sectorStart + ss);
    uint64_t lastNonZero = sectorEnd;
    while (lastNonZero > sectorStart && buffer[lastNonZero - 1] == 0) --lastNonZero;
    const uint64_t firstEnd = lastNonZero > sectorStart ? lastNonZero - 1 : sectorStart;
    for (uint64_t end = std::max<uint64_t>(firstEnd, markerLength - 1); end < sectorEnd; ++end) {
      const uint64_t at = end - (markerLength - 1);
      if (std::memcmp(buffer + at, marker, markerLength) == 0) {
        found = static_cast<int64_t>(at);
        break;
      }
    }
  }
  // Only the very first occurrence counts: none may come before the one found.
  if (firstOnly && found > 0 &&
      FindBytes(buffer, static_cast<uint32_t>(found) + markerLength - 1, marker, markerLength) != nullptr)
    return -1;
  return found;
}

uint64_t UntilNextFile(uint64_t cap) {
  return ReadOnLength(cap, ReadOnStop::kNone, nullptr, 0, NoMarker());
}

namespace {

// Top-level boxes of ISO media and QuickTime files. Only these continue a walk: eight random
// bytes pass for one of them once in some 2^28 tries.
bool IsTopLevelBox(const uint8_t* type) {
  static const char kTypes[][5] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "uuid",
                                   "pdin", "moof", "mfra", "meta", "styp", "sidx", "ssix",
                                   "prft", "emsg", "pnot", "junk"};
  for (const char* t : kTypes)
    if (std::memcmp(type, t, 4) == 0) return true;
  return false;
}

}  // namespace

uint64_t WalkMediaBoxes(CarveFileReader& r) {
  uint64_t at = 0;
  bool movie = false, media = false;
  for (;;) {
    // Bytes that are no box, or none left to read, end the file after the boxes walked.
    const uint8_t* h = r.Peek(at, 8);
    if (h == nullptr || !IsTopLevelBox(h + 4)) break;
    const bool isMovie = std::memcmp(h + 4, "moov", 4) == 0 || std::memcmp(h + 4, "moof", 4) == 0;
    const bool isMedia = std::memcmp(h + 4, "mdat", 4) == 0;
    uint64_t size = ReadBe32(h);
    if (size == 0) return 0;  // runs to the end of a source we cannot see
    if (size == 1) {          // a 64-bit size follows the type
      const uint8_t* large = r.Peek(at + 8, 8);
      if (large == nullptr) return 0;
      size = (uint64_t{ReadBe32(large)} << 32) | ReadBe32(large + 4);
    }
    if (size < 8) break;
    if (size > r.limit() - at) return 0;  // the box runs past what may be read
    movie |= isMovie;
    media |= isMedia;
    at += size;
  }
  return movie && media ? at : 0;
}

// The offset in the chunk of the first occurrence, or -1.
int64_t FirstInChunk(const ReadOnChunk& c, const uint8_t* marker, uint32_t length) {
  const uint8_t* hit = FindBytes(c.bytes, c.searchBytes, marker, length);
  return hit == nullptr ? -1 : hit - c.bytes;
}

// Whether the sector tail after a marker that starts at file offset `start` is zero.
bool TailIsZeroAfter(const ReadOnChunk& c, uint64_t start, uint32_t length) {
  const uint64_t lastByte = start + length - 1 - c.base;  // inside the chunk
  return SectorTailIsZero(c.bytes, c.searchBytes, lastByte, SectorSize());
}

}  // namespace carve_format

using namespace carve_format;

// Length rules that several formats share: read on until the next file, up to a cap.
uint64_t GetLengthUntilNextFile128M(const uint8_t*, int32_t) { return UntilNextFile(128 * kMiB); }
uint64_t GetLengthUntilNextFile256M(const uint8_t*, int32_t) { return UntilNextFile(256 * kMiB); }
uint64_t GetLengthUntilNextFile2G(const uint8_t*, int32_t) { return UntilNextFile(2 * kGiB); }
uint64_t GetLengthUntilNextFile4G(const uint8_t*, int32_t) { return UntilNextFile(4 * kGiB); }
uint64_t GetLengthUntilNextFile6G(const uint8_t*, int32_t) { return UntilNextFile(6 * kGiB); }
uint64_t GetLengthUntilNextFile64G(const uint8_t*, int32_t) { return UntilNextFile(64 * kGiB); }
