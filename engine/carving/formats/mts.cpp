// Carved .mts files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mts", kFileTypeMts},
};

std::vector<uint8_t> Sample() {
  return {0x00, 0x00, 0x00, 0x00, 0x47, 0x40, 0x00, 0x10, 0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1,
          0x00};
}

}  // namespace

FileTypeId MatchMts(const uint8_t* b, int32_t n) {
  static const uint8_t kPat[8] = {0x00, 0x00, 0xB0, 0x11, 0x00, 0x00, 0xC1, 0x00};
  if (b == nullptr || n < 16 || std::memcmp(b + 8, kPat, 8) != 0) return FILE_TYPE_NONE;
  if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return kFileTypeMts;
  return GetCarveContext().lastCarveWasMts ? FILE_TYPE_NONE : kFileTypeMts;
}

extern constinit const CarveFormat kMtsFormat = {
    .rows = kRows,
    .match = MatchMts,
    .length = GetLengthUntilNextFile6G,
    .signature = At(8, "\x00\x00\xB0\x11\x00\x00\xC1\x00"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
