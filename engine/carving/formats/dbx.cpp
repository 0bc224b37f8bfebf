// Carved .dbx files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"dbx", kFileTypeDbx},
};

std::vector<uint8_t> Sample() {
  return {0xCF, 0xAD, 0x12, 0xFE};
}

}  // namespace

FileTypeId MatchDbx(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && b[0] == 0xCF && b[1] == 0xAD && b[2] == 0x12 && b[3] == 0xFE
             ? kFileTypeDbx
             : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kDbxFormat = {
    .rows = kRows,
    .match = MatchDbx,
    .length = GetLengthUntilNextFile2G,
    .signature = Starts("\xCF"sv, "\xAD"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
