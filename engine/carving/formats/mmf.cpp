// Carved .mmf files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mmf", kFileTypeMmf},
};

std::vector<uint8_t> Sample() {
  return {'M', 'M', 'M', 'D'};
}

}  // namespace

FileTypeId MatchMmf(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && Eq(b, "MMMD", 4) ? kFileTypeMmf : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kMmfFormat = {
    .rows = kRows,
    .match = MatchMmf,
    .length = GetLengthUntilNextFile256M,
    .signature = Starts("M"sv, "M"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
