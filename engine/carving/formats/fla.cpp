// Carved .fla files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"fla", kFileTypeFla},
};

std::vector<uint8_t> Sample() {
  return {0xD0, 0xCF, 0x11, 0xE0};
}

}  // namespace

FileTypeId MatchFla(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && b[0] == 0xD0 && b[1] == 0xCF && b[2] == 0x11 && b[3] == 0xE0
             ? kFileTypeFla
             : FILE_TYPE_NONE;
}

uint64_t GetFlaLength(const uint8_t*, int32_t) { return UntilNextFile(256 * kMiB); }

extern constinit const CarveFormat kFlaFormat = {
    .rows = kRows,
    .match = MatchFla,
    .length = GetFlaLength,
    .signature = Starts("\xD0"sv, "\xCF"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
