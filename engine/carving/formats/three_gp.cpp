// Carved .3gp files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"3gp", kFileType3gp},
};

std::vector<uint8_t> Sample() {
  return {0x01, 0x01, 0x01, 0x01, 'f', 't', 'y', 'p', '3', 'g', 'p', '4'};
}

}  // namespace

FileTypeId Match3gp(const uint8_t* b, int32_t n) {
  return Has(b, n, 32) && Eq(b + 4, "ftyp", 4) && Eq(b + 8, "3gp", 3) ? kFileType3gp
                                                                      : FILE_TYPE_NONE;
}

extern constinit const CarveFormat k3gpFormat = {
    .rows = kRows,
    .match = Match3gp,
    .length = GetLengthUntilNextFile6G,
    .signature = At(4, "ftyp"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
