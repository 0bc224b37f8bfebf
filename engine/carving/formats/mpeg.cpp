// Carved .mpeg, .mpg, .vob files: the table rows, the match and length rules, and a first sector
// the match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mpeg", kFileTypeMpeg},
    {"mpg", kFileTypeMpeg},
    {"vob", kFileTypeMpeg},
};

// First occurrence of a 4-byte code within the first `limit` bytes.
bool HasCodeWithin(const uint8_t* buffer, int32_t limit, const uint8_t code[4]) {
  for (int32_t i = 0; i + 4 <= limit; ++i)
    if (std::memcmp(buffer + i, code, 4) == 0) return true;
  return false;
}

std::vector<uint8_t> Sample() {
  return {0x00, 0x00, 0x01, 0xBA, 0x00, 0x00, 0x01, 0xBB};
}

}  // namespace

FileTypeId MatchMpeg(const uint8_t* b, int32_t n) {
  static const uint8_t kPack[4] = {0, 0, 1, 0xBA}, kSystem[4] = {0, 0, 1, 0xBB};
  static const uint8_t kSequence[4] = {0, 0, 1, 0xB3}, kGop[4] = {0, 0, 1, 0xB8};
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  const int32_t window = n < 32 ? n : 32;
  if (std::memcmp(b, kPack, 4) == 0 && HasCodeWithin(b, window, kSystem)) return kFileTypeMpeg;
  if (std::memcmp(b, kSequence, 4) == 0 && HasCodeWithin(b, window, kGop)) return kFileTypeMpeg;
  return FILE_TYPE_NONE;
}

uint64_t GetMpegLength(const uint8_t* b, int32_t n) {
  static const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7}, kProgramEnd[4] = {0, 0, 1, 0xB9};
  const bool sequence = b != nullptr && n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3;
  return ReadOnLength(6 * kGiB, ReadOnStop::kMpeg, b, n,
                      ForwardMarker(sequence ? kSequenceEnd : kProgramEnd, 4, true));
}

extern constinit const CarveFormat kMpegFormat = {
    .rows = kRows,
    .match = MatchMpeg,
    .length = GetMpegLength,
    .signature = Starts("\x00"sv, "\x00"sv),
    .sample = Sample,
};
