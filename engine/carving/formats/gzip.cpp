// Carved .gz, .gzip files: the table rows, the match and length rules, and a first sector the match
// rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"gz", kFileTypeGz},
    {"gzip", kFileTypeGz},
};

std::vector<uint8_t> Sample() {
  return {0x1F, 0x8B, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03};
}

}  // namespace

FileTypeId MatchGzip(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16) || b[0] != 0x1F || b[1] != 0x8B || b[2] != 0x08) return FILE_TYPE_NONE;
  if (b[3] != 0 && b[3] != 8) return FILE_TYPE_NONE;
  // Extra flags: 2 (best compression), 4 (fastest), and 0, which gzip writes at its default
  // level and which most gzip files therefore carry.
  if (b[8] != 0 && b[8] != 2 && b[8] != 4) return FILE_TYPE_NONE;
  if (b[9] > 13 && b[9] != 0xFF) return FILE_TYPE_NONE;
  return kFileTypeGz;
}

extern constinit const CarveFormat kGzipFormat = {
    .rows = kRows,
    .match = MatchGzip,
    .length = GetLengthUntilNextFile6G,
    .signature = Starts("\x1F"sv, "\x8B"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
