// Carved .rmvb, .rm files: the table rows, the match and length rules, and a first sector the match
// rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"rmvb", kFileTypeRmvb},
    {"rm", kFileTypeRmvb},
};

std::vector<uint8_t> Sample() {
  return {'.', 'R', 'M', 'F'};
}

}  // namespace

FileTypeId MatchRealMedia(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && Eq(b, ".RMF", 4) ? kFileTypeRmvb : FILE_TYPE_NONE;
}

uint64_t GetRealMediaLength(const uint8_t* b, int32_t n) {
  static const uint8_t kLastIndex[20] = {'I', 'N', 'D', 'X', 0, 0, 0, 0x14, 0, 0,
                                         0,   0,   0,   2,   0, 0, 0, 0,    0, 0};
  return ReadOnLength(6 * kGiB, ReadOnStop::kNone, b, n, ForwardMarker(kLastIndex, 20, false));
}

extern constinit const CarveFormat kRealMediaFormat = {
    .rows = kRows,
    .match = MatchRealMedia,
    .length = GetRealMediaLength,
    .signature = Starts("."sv, "R"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
