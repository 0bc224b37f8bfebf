// Lengths found by reading on: until the next file, or until an end marker searched forwards,
// backwards or recorded along the way. A marker only counts before the next file start that
// the read-on found in the same chunk.
#include <algorithm>
#include <cstring>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/length_read_on.h"

namespace {

uint64_t SectorSize() {
  const int32_t ss = GetCarveContext().sectorSize;
  return ss > 0 ? static_cast<uint64_t>(ss) : 512;
}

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

const uint8_t kGifTrailer[2] = {0x00, 0x3B};
const uint8_t kPngEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
const uint8_t kJpegEnd[2] = {0xFF, 0xD9};

}  // namespace

int64_t FindJpegEnd(const uint8_t* buffer, uint32_t length, int32_t sectorSize) {
  return FindMarkerWithZeroTail(buffer, length, kJpegEnd, 2, sectorSize, true);
}

uint64_t GetLengthUntilNextFile128M(const uint8_t*, int32_t) { return UntilNextFile(128 * kMiB); }
uint64_t GetLengthUntilNextFile256M(const uint8_t*, int32_t) { return UntilNextFile(256 * kMiB); }
uint64_t GetFlaLength(const uint8_t*, int32_t) { return UntilNextFile(256 * kMiB); }
uint64_t GetLengthUntilNextFile2G(const uint8_t*, int32_t) { return UntilNextFile(2 * kGiB); }
uint64_t GetLengthUntilNextFile4G(const uint8_t*, int32_t) { return UntilNextFile(4 * kGiB); }
uint64_t GetLengthUntilNextFile6G(const uint8_t*, int32_t) { return UntilNextFile(6 * kGiB); }
uint64_t GetLengthUntilNextFile64G(const uint8_t*, int32_t) { return UntilNextFile(64 * kGiB); }

uint64_t GetGifLength(const uint8_t* b, int32_t n) {
  const int64_t at = FirstSectorMarker(b, n, kGifTrailer);
  if (at >= 0) return static_cast<uint64_t>(at) + 2;
  return ReadOnLength(128 * kMiB, ReadOnStop::kNone, b, n, ForwardMarker(kGifTrailer, 2, true));
}

uint64_t GetPngLength(const uint8_t* b, int32_t n) {
  const int64_t at = FirstSectorMarker(b, n, kPngEnd);
  if (at >= 0) return static_cast<uint64_t>(at) + 8;
  return ReadOnLength(128 * kMiB, ReadOnStop::kNone, b, n, ForwardMarker(kPngEnd, 8, true));
}

uint64_t GetRarLength(const uint8_t* b, int32_t n) {
  static const uint8_t kEnd[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
  return ReadOnLength(4 * kGiB, ReadOnStop::kNone, b, n, ForwardMarker(kEnd, 7, true));
}

uint64_t GetMpegLength(const uint8_t* b, int32_t n) {
  static const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7}, kProgramEnd[4] = {0, 0, 1, 0xB9};
  const bool sequence = b != nullptr && n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3;
  return ReadOnLength(6 * kGiB, ReadOnStop::kMpeg, b, n,
                      ForwardMarker(sequence ? kSequenceEnd : kProgramEnd, 4, true));
}

uint64_t GetRealMediaLength(const uint8_t* b, int32_t n) {
  static const uint8_t kLastIndex[20] = {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0,
                                         0,   0,   0,   2,   0, 0, 0, 0,    0, 0};
  return ReadOnLength(6 * kGiB, ReadOnStop::kNone, b, n, ForwardMarker(kLastIndex, 20, false));
}

uint64_t GetMp4Length(const uint8_t* b, int32_t n) {
  static const uint8_t kText[26] = {'f', 'r', 'e', 'e', 'I', 's', 'o', 'M', 'e', 'd', 'i', 'a', ' ',
                                    'F', 'i', 'l', 'e', ' ', 'P', 'r', 'o', 'd', 'u', 'c', 'e', 'd'};
  return ReadOnLength(6 * kGiB, ReadOnStop::kNone, b, n, [](const ReadOnChunk& c, uint64_t* length) {
    int64_t textEnd = FindStraddlingMarker(c, kText, 26);
    if (textEnd >= 0) {
      textEnd = textEnd + 26 - static_cast<int64_t>(c.base);
    } else {
      const int64_t at = FirstInChunk(c, kText, 26);
      if (at < 0) return false;
      textEnd = at + 26;
    }
    uint64_t end = static_cast<uint64_t>(textEnd);
    while (end < c.searchBytes && c.bytes[end] != 0) ++end;  // the rest of that text
    *length = c.base + end;
    return true;
  });
}

uint64_t GetApeLength(const uint8_t* b, int32_t n) {
  static const uint8_t kTag[10] = {'A', 'P', 'E', 'T', 'A', 'G', 'E', 'X', 0xD0, 0x07};
  return ReadOnLength(2 * kGiB, ReadOnStop::kNone, b, n, [](const ReadOnChunk& c, uint64_t* length) {
    // Tag header, then footer: the file ends 32 bytes after the footer's start.
    const bool straddles = FindStraddlingMarker(c, kTag, 10) >= 0;
    const int64_t first = FirstInChunk(c, kTag, 10);
    if (!straddles && first < 0) return false;
    int64_t footer = -1;
    if (straddles) {
      footer = first;
    } else {
      const uint32_t next = static_cast<uint32_t>(first) + 1;
      const uint8_t* hit = FindBytes(c.bytes + next, c.searchBytes - next, kTag, 10);
      if (hit != nullptr) footer = hit - c.bytes;
    }
    *length = footer >= 0 ? c.base + static_cast<uint64_t>(footer) + 32 : c.base + c.searchBytes;
    return true;
  });
}

uint64_t GetPdfLength(const uint8_t* b, int32_t n) {
  static const uint8_t kEof[5] = {'%', '%', 'E', 'O', 'F'};
  static const uint8_t kTrailer[7] = {'t', 'r', 'a', 'i', 'l', 'e', 'r'};
  return ReadOnLength(kGiB, ReadOnStop::kNone, b, n, [](const ReadOnChunk& c, uint64_t* length) {
    if (BackwardMarker(kEof, 5)(c, length)) {
      // The line end after "%%EOF" belongs to the file: without it every PDF came out short.
      for (const uint8_t eol : {'\r', '\n'}) {
        const uint64_t at = *length;
        if (at >= c.base && at - c.base < c.searchBytes && c.bytes[at - c.base] == eol) ++*length;
      }
      return true;
    }
    return BackwardMarker(kTrailer, 7)(c, length);
  });
}

namespace {
const uint8_t kEndOfCentralDirectory[4] = {'P', 'K', 5, 6};
}

uint64_t GetZipLength(const uint8_t* b, int32_t n) {
  return ReadOnLength(4 * kGiB, ReadOnStop::kNone, b, n,
                      BackwardMarker(kEndOfCentralDirectory, 22));
}

uint64_t GetOoxmlLength(const uint8_t* b, int32_t n) {
  return ReadOnLength(0x7FFFFFF, ReadOnStop::kNone, b, n,
                      BackwardMarker(kEndOfCentralDirectory, 22));
}

namespace {

// The packed header ends with its coder description, the unpacked size (a 7z number of 1 to 9
// bytes), a CRC and two end bytes. The fixed 27 fits a 2-byte size only, so the size's own
// length is read when those bytes are at hand and look as expected.
uint64_t SevenZipHeaderEnd(const ReadOnChunk& c, uint64_t markerStart) {
  constexpr uint64_t kFixed = 27;
  const uint64_t at = markerStart + 12 + 4;  // after the pattern and the dictionary size
  if (at < c.base || at - c.base + 1 >= c.chunkBytes) return markerStart + kFixed;
  const uint8_t* p = c.bytes + (at - c.base);
  const uint64_t available = c.chunkBytes - (at - c.base);
  if (p[0] != 0x0C) return markerStart + kFixed;
  uint32_t numberBytes = 1;
  for (uint8_t mask = 0x80; numberBytes < 9 && (p[1] & mask); mask >>= 1) ++numberBytes;
  const uint64_t crc = 1 + numberBytes;  // offset of 0A 01 after the 0C
  if (crc + 8 > available || p[crc] != 0x0A || p[crc + 1] != 0x01 || p[crc + 6] != 0 ||
      p[crc + 7] != 0)
    return markerStart + kFixed;
  return at + crc + 8;
}

}  // namespace

uint64_t GetSevenZipLength(const uint8_t* b, int32_t n) {
  static const uint8_t kHeaderEnd[12] = {0x00, 0x07, 0x0B, 0x01, 0x00, 0x01,
                                         0x23, 0x03, 0x01, 0x01, 0x05, 0x5D};
  return ReadOnLength(4 * kGiB, ReadOnStop::kNone, b, n, [](const ReadOnChunk& c, uint64_t* length) {
    const uint8_t* hit = FindBytesReverse(c.bytes, c.searchBytes, kHeaderEnd, 12);
    const int64_t start =
        hit != nullptr ? static_cast<int64_t>(c.base + (hit - c.bytes)) : FindStraddlingMarker(c, kHeaderEnd, 12);
    if (start < 0) return false;
    *length = SevenZipHeaderEnd(c, static_cast<uint64_t>(start));
    return true;
  });
}

uint64_t GetJpegLength(const uint8_t* b, int32_t n) {
  const uint64_t ss = SectorSize();
  if (b != nullptr && n > 0) {
    const int64_t at = FindJpegEnd(b, static_cast<uint32_t>(n), static_cast<int32_t>(ss));
    if (at >= 0) return static_cast<uint64_t>(at) + 2;
  }
  uint64_t recorded = 0;
  const uint64_t length =
      ReadOnLength(128 * kMiB, ReadOnStop::kNone, b, n, [&](const ReadOnChunk& c, uint64_t*) {
        // Only the chunk's first end marker is judged (a straddling one is the first).
        const int64_t straddle = FindStraddlingMarker(c, kJpegEnd, 2);
        if (straddle >= 0) {
          if (TailIsZeroAfter(c, static_cast<uint64_t>(straddle), 2))
            recorded = static_cast<uint64_t>(straddle) + 2;
          return false;
        }
        const int64_t at = FindJpegEnd(c.bytes, c.searchBytes, static_cast<int32_t>(ss));
        if (at >= 0) recorded = c.base + static_cast<uint64_t>(at) + 2;
        return false;
      });
  return recorded != 0 ? std::min(length, recorded) : length;
}

namespace {

// Whether an ID3v1 tag starting at file offset `start` can be the file's end: all 128 bytes
// lie in the chunk and the rest of the last one's sector is zero.
bool TagEndsFile(const ReadOnChunk& c, uint64_t start) {
  const uint64_t lastByte = start + 127;
  if (lastByte < c.base || lastByte - c.base >= c.searchBytes) return false;
  return SectorTailIsZero(c.bytes, c.searchBytes, lastByte - c.base, SectorSize());
}

// The first "TAG" in the chunk that can end the file (its sector tail zero), as an offset in
// the chunk, or -1. Only a tag whose last byte is at or after the last non-zero byte of its
// sector qualifies, so each sector has only its last few positions to look at instead of a
// search over all of its bytes.
int64_t FirstTagEndingFile(const ReadOnChunk& c) {
  const uint64_t ss = SectorSize();
  const uint64_t n = c.searchBytes;
  for (uint64_t sectorStart = 0; sectorStart < n; sectorStart += ss) {
    const uint64_t sectorEnd = std::min(n, sectorStart + ss);
    uint64_t lastNonZero = sectorEnd;
    while (lastNonZero > sectorStart && c.bytes[lastNonZero - 1] == 0) --lastNonZero;
    // Tag ends e: every byte after e in the sector is zero, so e >= the last non-zero byte.
    const uint64_t firstEnd = lastNonZero > sectorStart ? lastNonZero - 1 : sectorStart;
    for (uint64_t e = std::max<uint64_t>(firstEnd, 127); e < sectorEnd; ++e) {
      const uint64_t start = e - 127;
      if (c.bytes[start] == 'T' && c.bytes[start + 1] == 'A' && c.bytes[start + 2] == 'G')
        return static_cast<int64_t>(start);
    }
  }
  return -1;
}

}  // namespace

uint64_t GetMp3Length(const uint8_t* b, int32_t n) {
  static const uint8_t kTag[3] = {'T', 'A', 'G'};
  uint64_t recorded = 0;
  const uint64_t length =
      ReadOnLength(2 * kGiB, ReadOnStop::kNone, b, n, [&](const ReadOnChunk& c, uint64_t*) {
        // An ID3v1 tag is the file's last 128 bytes: a "TAG" inside the audio data, followed by
        // more data in its sector, would cut the file short. It counts only where the sector
        // tail after the tag is zero, as the other end markers do.
        const int64_t straddle = FindStraddlingMarker(c, kTag, 3);
        if (straddle >= 0 && TagEndsFile(c, static_cast<uint64_t>(straddle))) {
          recorded = static_cast<uint64_t>(straddle) + 128;
          return false;
        }
        const int64_t at = FirstTagEndingFile(c);
        if (at >= 0) recorded = c.base + static_cast<uint64_t>(at) + 128;
        return false;
      });
  return recorded != 0 ? std::min(length, recorded) : length;
}
