// Carved .ape files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"ape", kFileTypeApe},
};

std::vector<uint8_t> Sample() {
  return {'M', 'A', 'C', ' '};
}

}  // namespace

FileTypeId MatchApe(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && Eq(b, "MAC ", 4) ? kFileTypeApe : FILE_TYPE_NONE;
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

extern constinit const CarveFormat kApeFormat = {
    .rows = kRows,
    .match = MatchApe,
    .length = GetApeLength,
    .signature = Starts("M"sv, "A"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
