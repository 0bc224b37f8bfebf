// Carved .wmv, .asf, .wma files: the table rows, the match and length rules, and a first sector the
// match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

// The rows share one id, so FirstRowOfType names a carved file by the first of them, wmv; the
// others serve lookups by extension.
constexpr FormatRow kRows[] = {
    {"wmv", kFileTypeWmv},
    {"asf", kFileTypeWmv},
    {"wma", kFileTypeWmv},
};

std::vector<uint8_t> Sample() {
  return {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE,
          0x6C};
}

}  // namespace

FileTypeId MatchAsf(const uint8_t* b, int32_t n) {
  static const uint8_t kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  if (!Has(b, n, 24)) return FILE_TYPE_NONE;
  return std::memcmp(b, kHeaderGuid, 16) == 0 ? kFileTypeWmv : FILE_TYPE_NONE;
}

// Searches only the given buffer for the File Properties object; without a usable one the length
// falls back to SectorSize().
uint64_t GetAsfLength(const uint8_t* b, int32_t n) {
  static const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                  0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                  0x0C, 0x20, 0x53, 0x65};
  if (b == nullptr || n <= 30) return SectorSize();
  // The search starts after the 30-byte top-level header object.
  const uint8_t* object = FindBytes(b + 30, static_cast<uint32_t>(n - 30), kFilePropertiesGuid, 16);
  // The flags at bytes 88 to 91 are the last read: in 512 bytes the object can start no later than
  // 420.
  if (object == nullptr || object + 92 > b + n) return SectorSize();
  if (ReadLe32(object + 88) & 1) return SectorSize();  // broadcast: the size is not valid
  return Capped(ReadLe64(object + 40), 256 * kMiB);
}

// The signature must stay the GUID's first two bytes, or the dispatch would skip MatchAsf on
// sectors it accepts.
extern constinit const CarveFormat kAsfFormat = {
    .rows = kRows,
    .match = MatchAsf,
    .length = GetAsfLength,
    .signature = Starts("\x30"sv, "\x26"sv),
    .sample = Sample,
    .sampleLength = 512,
};
