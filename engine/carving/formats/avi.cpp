// Carved .avi files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"avi", kFileTypeAvi},
};

std::vector<uint8_t> Sample() {
  return {'R', 'I', 'F', 'F', 0x10, 0x00, 0x00, 0x00, 'A', 'V', 'I', ' ', 'L', 'I', 'S', 'T'};
}

}  // namespace

FileTypeId MatchAvi(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  return Eq(b, "RIFF", 4) && Eq(b + 8, "AVI ", 4) && Eq(b + 12, "LIST", 4) ? kFileTypeAvi
                                                                           : FILE_TYPE_NONE;
}

// Classic AVI keeps a RIFF chunk below 2 GiB (later data goes into further RIFF chunks).
uint64_t GetAviLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 16) return SectorSize();
  return Capped(RiffLength(b), 2 * kGiB);
}

extern constinit const CarveFormat kAviFormat = {
    .rows = kRows,
    .match = MatchAvi,
    .length = GetAviLength,
    .signature = Starts("R"sv, "I"sv),
    .sample = Sample,
    .sampleLength = 24,
};
