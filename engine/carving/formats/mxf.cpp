// Carved .mxf files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mxf", kFileTypeMxf},
};

std::vector<uint8_t> Sample() {
  return {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01, 0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04,
          0x00};
}

}  // namespace

FileTypeId MatchMxf(const uint8_t* b, int32_t n) {
  static const uint8_t kKey[16] = {0x06, 0x0E, 0x2B, 0x34, 0x02, 0x05, 0x01, 0x01,
                                   0x0D, 0x01, 0x02, 0x01, 0x01, 0x02, 0x04, 0x00};
  return Has(b, n, 16) && std::memcmp(b, kKey, 16) == 0 ? kFileTypeMxf : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kMxfFormat = {
    .rows = kRows,
    .match = MatchMxf,
    .length = GetLengthUntilNextFile6G,
    .signature = Starts("\x06"sv, "\x0E"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
