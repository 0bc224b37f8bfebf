// Carved .mp3 files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mp3", kFileTypeMp3},
};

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

std::vector<uint8_t> Sample() {
  return {'I', 'D', '3', 0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x7F};
}

}  // namespace

FileTypeId MatchMp3(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 10) || !Eq(b, "ID3", 3)) return FILE_TYPE_NONE;
  if (b[3] == 0xFF || b[4] == 0xFF || (b[5] & 0x1F) != 0) return FILE_TYPE_NONE;
  for (int i = 6; i < 10; ++i)
    if (b[i] >= 0x80) return FILE_TYPE_NONE;
  return kFileTypeMp3;
}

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

extern constinit const CarveFormat kMp3Format = {
    .rows = kRows,
    .match = MatchMp3,
    .length = GetMp3Length,
    .signature = Starts("I"sv, "D"sv),
    .sample = Sample,
};
