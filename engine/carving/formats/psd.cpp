// Carved .psd files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"psd", kFileTypePsd},
};

std::vector<uint8_t> Sample() {
  return {'8', 'B', 'P', 'S'};
}

}  // namespace

FileTypeId MatchPsd(const uint8_t* b, int32_t n) {
  return Has(b, n, 40) && Eq(b, "8BPS", 4) ? kFileTypePsd : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kPsdFormat = {
    .rows = kRows,
    .match = MatchPsd,
    .length = GetLengthUntilNextFile128M,
    .signature = Starts("8"sv, "B"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
