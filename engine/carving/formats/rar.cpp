// Carved .rar files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"rar", kFileTypeRar},
};

std::vector<uint8_t> Sample() {
  return {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};
}

}  // namespace

FileTypeId MatchRar(const uint8_t* b, int32_t n) {
  return Has(b, n, 7) && Eq(b, "Rar!\x1A\x07\x00", 7) ? kFileTypeRar : FILE_TYPE_NONE;
}

uint64_t GetRarLength(const uint8_t* b, int32_t n) {
  static const uint8_t kEnd[7] = {0xC4, 0x3D, 0x7B, 0x00, 0x40, 0x07, 0x00};
  return ReadOnLength(4 * kGiB, ReadOnStop::kNone, b, n, ForwardMarker(kEnd, 7, true));
}

extern constinit const CarveFormat kRarFormat = {
    .rows = kRows,
    .match = MatchRar,
    .length = GetRarLength,
    .signature = Starts("R"sv, "a"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
