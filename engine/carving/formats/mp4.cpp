// Carved .mp4 files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mp4", kFileTypeMp4},
};

std::vector<uint8_t> Sample() {
  return {0x00, 0x00, 0x00, 0x20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm'};
}

}  // namespace

FileTypeId MatchMp4(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 32) || !Eq(b + 4, "ftyp", 4)) return FILE_TYPE_NONE;
  return Eq(b + 8, "iso", 3) || Eq(b + 8, "mp42", 4) ? kFileTypeMp4 : FILE_TYPE_NONE;
}

uint64_t GetMp4Length(const uint8_t* b, int32_t n) {
  static const uint8_t kText[26] = {'f', 'r', 'e', 'e', 'I', 's', 'o', 'M', 'e', 'd', 'i', 'a', ' ',
                                    'F', 'i', 'l', 'e', ' ', 'P', 'r', 'o', 'd', 'u', 'c', 'e', 'd'};
  // The boxes give the end; a file whose boxes do not (a damaged or a streamed one) is measured
  // by the encoder's closing text as before.
  {
    CarveFileReader reader(b, n, 6 * kGiB);
    const uint64_t walked = WalkMediaBoxes(reader);
    if (walked != 0) return walked;
    if (reader.stopped()) return SectorSize();
  }
  return ReadOnLength(6 * kGiB, ReadOnStop::kNone, b, n, [](const ReadOnChunk& c, uint64_t* length) {
    int64_t textEnd = FindStraddlingMarker(c, kText, 26);
    if (textEnd >= 0) {
      textEnd = textEnd + 26 - static_cast<int64_t>(c.base);
    } else {
      const int64_t at = FirstInChunk(c, kText, 26);
      if (at < 0) return false;
      textEnd = at + 26;
    }
    uint64_t end = static_cast<uint64_t>(textEnd);
    while (end < c.searchBytes && c.bytes[end] != 0) ++end;  // the rest of that text
    *length = c.base + end;
    return true;
  });
}

extern constinit const CarveFormat kMp4Format = {
    .rows = kRows,
    .match = MatchMp4,
    .length = GetMp4Length,
    .signature = At(4, "ftyp"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
