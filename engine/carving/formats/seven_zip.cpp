// Carved .7z files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"7z", kFileType7z},
};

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

std::vector<uint8_t> Sample() {
  return {'7', 'z', 0xBC, 0xAF, 0x27};
}

}  // namespace

FileTypeId MatchSevenZip(const uint8_t* b, int32_t n) {
  return Has(b, n, 5) && b[0] == 0x37 && b[1] == 0x7A && b[2] == 0xBC && b[3] == 0xAF &&
                 b[4] == 0x27
             ? kFileType7z
             : FILE_TYPE_NONE;
}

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

extern constinit const CarveFormat kSevenZipFormat = {
    .rows = kRows,
    .match = MatchSevenZip,
    .length = GetSevenZipLength,
    .signature = Starts("7"sv, "z"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
