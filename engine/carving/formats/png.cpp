// Carved .png files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"png", kFileTypePng},
};

const uint8_t kPngEnd[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

// The signature and at once the end chunk: a whole file of 20 bytes.
std::vector<uint8_t> Sample() {
  return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42,
          0x60, 0x82};
}

}  // namespace

FileTypeId MatchPng(const uint8_t* b, int32_t n) {
  return Has(b, n, 8) && Eq(b, "\x89PNG\r\n\x1A\n", 8) ? kFileTypePng : FILE_TYPE_NONE;
}

uint64_t GetPngLength(const uint8_t* b, int32_t n) {
  const int64_t at = FirstSectorMarker(b, n, kPngEnd);
  if (at >= 0) return static_cast<uint64_t>(at) + 8;
  return ReadOnLength(128 * kMiB, ReadOnStop::kNone, b, n, ForwardMarker(kPngEnd, 8, true));
}

extern constinit const CarveFormat kPngFormat = {
    .rows = kRows,
    .match = MatchPng,
    .length = GetPngLength,
    .signature = Starts("\x89"sv, "P"sv),
    .sample = Sample,
    .sampleLength = 20,
};
