// Carved .gho files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"gho", kFileTypeGho},
};

std::vector<uint8_t> Sample() {
  return {0xFE, 0xEF, 0x00, 0x00};
}

}  // namespace

FileTypeId MatchGho(const uint8_t* b, int32_t n) {
  return Has(b, n, 4) && b[0] == 0xFE && b[1] == 0xEF && b[2] == 0 && b[3] == 0 ? kFileTypeGho
                                                                                : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kGhoFormat = {
    .rows = kRows,
    .match = MatchGho,
    .length = nullptr,
    .signature = Starts("\xFE"sv, "\xEF"sv),
    .sample = Sample,
    .sampleLength = 0,
};
