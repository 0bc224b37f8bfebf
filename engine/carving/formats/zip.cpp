// Carved .zip files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"zip", kFileTypeZip},
};

std::vector<uint8_t> Sample() {
  return {'P', 'K', 0x03, 0x04};
}

}  // namespace

FileTypeId MatchZip(const uint8_t* b, int32_t n) {
  return Has(b, n, 48) && Eq(b, "PK\x03\x04", 4) ? kFileTypeZip : FILE_TYPE_NONE;
}

uint64_t GetZipLength(const uint8_t* b, int32_t n) {
  return ReadOnLength(4 * kGiB, ReadOnStop::kNone, b, n,
                      BackwardMarker(kEndOfCentralDirectory, 22));
}

extern constinit const CarveFormat kZipFormat = {
    .rows = kRows,
    .match = MatchZip,
    .length = GetZipLength,
    .signature = Starts("P"sv, "K"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
