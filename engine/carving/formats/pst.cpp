// Carved .pst files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"pst", kFileTypePst},
};

std::vector<uint8_t> Sample() {
  return {'!', 'B', 'D', 'N', 0x00, 0x00, 0x00, 0x00, 'S', 'M'};
}

}  // namespace

FileTypeId MatchPst(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && Eq(b, "!BDN", 4) && Eq(b + 8, "SM", 2) ? kFileTypePst : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kPstFormat = {
    .rows = kRows,
    .match = MatchPst,
    .length = GetLengthUntilNextFile2G,
    .signature = Starts("!"sv, "B"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
