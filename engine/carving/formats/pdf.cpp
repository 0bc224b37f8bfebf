// Carved .pdf files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"pdf", kFileTypePdf},
};

std::vector<uint8_t> Sample() {
  return {'%', 'P', 'D', 'F', '-'};
}

}  // namespace

FileTypeId MatchPdf(const uint8_t* b, int32_t n) {
  return Has(b, n, 5) && Eq(b, "%PDF-", 5) ? kFileTypePdf : FILE_TYPE_NONE;
}

uint64_t GetPdfLength(const uint8_t* b, int32_t n) {
  static const uint8_t kEof[5] = {'%', '%', 'E', 'O', 'F'};
  static const uint8_t kTrailer[7] = {'t', 'r', 'a', 'i', 'l', 'e', 'r'};
  return ReadOnLength(kGiB, ReadOnStop::kNone, b, n, [](const ReadOnChunk& c, uint64_t* length) {
    if (BackwardMarker(kEof, 5)(c, length)) {
      // The line end after "%%EOF" belongs to the file: without it every PDF came out short.
      for (const uint8_t eol : {'\r', '\n'}) {
        const uint64_t at = *length;
        if (at >= c.base && at - c.base < c.searchBytes && c.bytes[at - c.base] == eol) ++*length;
      }
      return true;
    }
    return BackwardMarker(kTrailer, 7)(c, length);
  });
}

extern constinit const CarveFormat kPdfFormat = {
    .rows = kRows,
    .match = MatchPdf,
    .length = GetPdfLength,
    .signature = Starts("%"sv, "P"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
