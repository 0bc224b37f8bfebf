// Carved .mkv files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mkv", kFileTypeMkv},
};

std::vector<uint8_t> Sample() {
  return {0x1A, 0x45, 0xDF, 0xA3};
}

}  // namespace

FileTypeId MatchMkv(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && b[0] == 0x1A && b[1] == 0x45 && b[2] == 0xDF && b[3] == 0xA3
             ? kFileTypeMkv
             : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kMkvFormat = {
    .rows = kRows,
    .match = MatchMkv,
    .length = GetLengthUntilNextFile64G,
    .signature = Starts("\x1A"sv, "\x45"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
