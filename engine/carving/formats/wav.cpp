// Carved .wav files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"wav", kFileTypeWav},
};

std::vector<uint8_t> Sample() {
  return {'R', 'I', 'F', 'F', 0x00, 0x00, 0x00, 0x00, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
}

}  // namespace

FileTypeId MatchWav(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  return Eq(b, "RIFF", 4) && Eq(b + 8, "WAVE", 4) && Eq(b + 12, "fmt ", 4) ? kFileTypeWav
                                                                           : FILE_TYPE_NONE;
}

uint64_t GetWavLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 8) return SectorSize();
  return Capped(RiffLength(b), 4 * kGiB + 8);
}

extern constinit const CarveFormat kWavFormat = {
    .rows = kRows,
    .match = MatchWav,
    .length = GetWavLength,
    .signature = Starts("R"sv, "I"sv),
    .sample = Sample,
    .sampleLength = 8,
};
