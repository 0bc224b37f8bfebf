// Carved .flv files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"flv", kFileTypeFlv},
};

std::vector<uint8_t> Sample() {
  return {'F', 'L', 'V', 0x01, 0x05, 0x00, 0x00, 0x00, 0x09};
}

}  // namespace

FileTypeId MatchFlv(const uint8_t* b, int32_t n) {
  static const uint8_t kHeaderSize[4] = {0, 0, 0, 9};
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  return Eq(b, "FLV\x01", 4) && std::memcmp(b + 5, kHeaderSize, 4) == 0 ? kFileTypeFlv
                                                                         : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kFlvFormat = {
    .rows = kRows,
    .match = MatchFlv,
    .length = GetLengthUntilNextFile6G,
    .signature = Starts("F"sv, "L"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
