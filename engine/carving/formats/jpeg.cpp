// Carved .jpg, .jpeg, .jpe, .jfif files: the table rows, the match and length rules, and a first
// sector the match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"jpg", kFileTypeJpg},
    {"jpeg", kFileTypeJpg},
    {"jpe", kFileTypeJpg},
    {"jfif", kFileTypeJpg},
};

const uint8_t kJpegEnd[2] = {0xFF, 0xD9};

std::vector<uint8_t> Sample() {
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
}

}  // namespace

FileTypeId MatchJpeg(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return FILE_TYPE_NONE;
  if (b[3] == 0xE0 && Eq(b + 6, "JFIF", 4)) return kFileTypeJpg;
  if (b[3] == 0xE1 && Eq(b + 6, "Exif", 4)) return kFileTypeJpg;
  return FILE_TYPE_NONE;
}

int64_t FindJpegEnd(const uint8_t* buffer, uint32_t length, int32_t sectorSize) {
  return FindMarkerWithZeroTail(buffer, length, kJpegEnd, 2, sectorSize, true);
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

extern constinit const CarveFormat kJpegFormat = {
    .rows = kRows,
    .match = MatchJpeg,
    .length = GetJpegLength,
    .signature = Starts("\xFF"sv, "\xD8"sv),
    .sample = Sample,
};
