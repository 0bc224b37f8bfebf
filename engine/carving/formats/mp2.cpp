// Carved .mp2 files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mp2", kFileTypeMp2},
};

std::vector<uint8_t> Sample() {
  return {0xFF, 0xFD, 0xE4, 0x00};
}

}  // namespace

FileTypeId MatchMp2(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && b[0] == 0xFF && b[1] == 0xFD && b[2] == 0xE4 && b[3] == 0x00
             ? kFileTypeMp2
             : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kMp2Format = {
    .rows = kRows,
    .match = MatchMp2,
    .length = GetLengthUntilNextFile256M,
    .signature = Starts("\xFF"sv, "\xFD"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
