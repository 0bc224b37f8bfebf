// Carved .db files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"db", kFileTypeDb},
};

std::vector<uint8_t> Sample() {
  return {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', 0x00};
}

}  // namespace

FileTypeId MatchSqlite(const uint8_t* b, int32_t n) {
  return Has(b, n, 16) && std::memcmp(b, "SQLite format 3", 16) == 0 ? kFileTypeDb
                                                                      : FILE_TYPE_NONE;
}

extern constinit const CarveFormat kSqliteFormat = {
    .rows = kRows,
    .match = MatchSqlite,
    .length = GetLengthUntilNextFile4G,
    .signature = Starts("S"sv, "Q"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
