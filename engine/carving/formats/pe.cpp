// Carved .exe, .dll, .sys files: the table rows, the match and length rules, and a first sector the
// match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"exe", kFileTypeExe},
    {"dll", kFileTypeDll},
    {"sys", kFileTypeSys},
};

std::vector<uint8_t> Sample() {
  std::vector<uint8_t> s(512, 0);
  s[0] = 'M', s[1] = 'Z';
  s[60] = 64;  // where the PE header starts
  std::memcpy(&s[64], "PE\0\0", 4);
  s[64 + 22] = 0x02;  // an executable image
  return s;
}

}  // namespace

FileTypeId MatchPe(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 512) || b[0] != 'M' || b[1] != 'Z') return FILE_TYPE_NONE;
  const uint32_t peOffset = ReadLe32(b + 60);
  if (peOffset > 488 || !Eq(b + peOffset, "PE\0\0", 4)) return FILE_TYPE_NONE;
  const uint16_t characteristics = ReadLe16(b + peOffset + 22);
  if ((characteristics & 0x0002) == 0) return FILE_TYPE_NONE;
  if (characteristics & 0x1000) return kFileTypeSys;
  if (characteristics & 0x2000) return kFileTypeDll;
  return kFileTypeExe;
}

extern constinit const CarveFormat kPeFormat = {
    .rows = kRows,
    .match = MatchPe,
    .length = nullptr,
    .signature = Starts("M"sv, "Z"sv),
    .sample = Sample,
    .sampleLength = 0,
};
