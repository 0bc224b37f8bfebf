// Carved .gif files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"gif", kFileTypeGif},
};

const uint8_t kGifTrailer[2] = {0x00, 0x3B};

// The header, a screen of one pixel without a colour table, and the trailer: 14 bytes.
std::vector<uint8_t> Sample() {
  return {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
}

}  // namespace

FileTypeId MatchGif(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 8) || !Eq(b, "GIF", 3)) return FILE_TYPE_NONE;
  const bool digits = b[3] >= '0' && b[3] <= '9' && b[4] >= '0' && b[4] <= '9';
  return digits && b[5] >= 'a' && b[5] <= 'z' ? kFileTypeGif : FILE_TYPE_NONE;
}

uint64_t GetGifLength(const uint8_t* b, int32_t n) {
  const int64_t at = FirstSectorMarker(b, n, kGifTrailer);
  if (at >= 0) return static_cast<uint64_t>(at) + 2;
  return ReadOnLength(128 * kMiB, ReadOnStop::kNone, b, n, ForwardMarker(kGifTrailer, 2, true));
}

extern constinit const CarveFormat kGifFormat = {
    .rows = kRows,
    .match = MatchGif,
    .length = GetGifLength,
    .signature = Starts("G"sv, "I"sv),
    .sample = Sample,
    .sampleLength = 14,
};
