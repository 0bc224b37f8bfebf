// Carved .jpg, .jpeg, .jpe, .jfif files: the table rows, the match and length rules, and a first
// sector the match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"jpg", kFileTypeJpg},
    {"jpeg", kFileTypeJpg},
    {"jpe", kFileTypeJpg},
    {"jfif", kFileTypeJpg},
};

const uint8_t kJpegEnd[2] = {0xFF, 0xD9};

std::vector<uint8_t> Sample() {
  return {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F'};
}

}  // namespace

FileTypeId MatchJpeg(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 16) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return FILE_TYPE_NONE;
  if (b[3] == 0xE0 && Eq(b + 6, "JFIF", 4)) return kFileTypeJpg;
  if (b[3] == 0xE1 && Eq(b + 6, "Exif", 4)) return kFileTypeJpg;
  return FILE_TYPE_NONE;
}

int64_t FindJpegEnd(const uint8_t* buffer, uint32_t length, int32_t sectorSize) {
  return FindMarkerWithZeroTail(buffer, length, kJpegEnd, 2, sectorSize, true);
}

namespace {

constexpr uint64_t kJpegCap = 128 * kMiB;

// A marker that stands alone: TEM and the restart markers.
bool IsStandaloneMarker(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }
// A marker followed by a segment length: SOFn, DHT, DAC, SOS, DQT, DNL, DRI, DHP, EXP, APPn,
// JPGn and COM.
bool IsSegmentMarker(uint8_t m) { return m >= 0xC0 && m <= 0xFE && !(m >= 0xD0 && m <= 0xD9); }

// From the first byte of a scan's entropy-coded data: the offset of the marker that ends it.
// Inside the data FF is followed by 00 (a stuffed FF) or a restart marker; a run of FF bytes
// is fill before a marker. 0 when the data runs out first.
uint64_t EndOfEntropyData(CarveFileReader& r, uint64_t at) {
  for (;;) {
    uint64_t count = 0;
    const uint8_t* run = r.Run(at, &count);
    if (run == nullptr) return 0;
    const uint8_t* const end = run + count;
    const uint8_t* p = run;
    for (;;) {
      const auto* ff = static_cast<const uint8_t*>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
      if (ff == nullptr) {
        at += count;
        break;
      }
      if (ff + 1 == end) {  // the byte after it lies in the next window
        at += static_cast<uint64_t>(ff - run);
        const uint8_t* pair = r.Peek(at, 2);
        if (pair == nullptr) return 0;
        if (pair[1] != 0x00 && !(pair[1] >= 0xD0 && pair[1] <= 0xD7) && pair[1] != 0xFF) return at;
        at += pair[1] == 0xFF ? 1 : 2;
        break;
      }
      if (ff[1] == 0x00 || (ff[1] >= 0xD0 && ff[1] <= 0xD7)) {
        p = ff + 2;
      } else if (ff[1] == 0xFF) {
        p = ff + 1;
      } else {
        return at + static_cast<uint64_t>(ff - run);
      }
    }
  }
}

// The length of a JPEG by its own structure: the marker segments by their lengths, each scan's
// entropy-coded data up to the marker after it, to the end-of-image marker. 0 when the bytes
// are no such structure or run out before its end.
uint64_t WalkJpegStructure(CarveFileReader& r) {
  uint64_t at = 2;  // after the start-of-image marker
  for (;;) {
    const uint8_t* m = r.Peek(at, 2);
    if (m == nullptr || m[0] != 0xFF) return 0;
    const uint8_t marker = m[1];
    if (marker == 0xD9) return at + 2;
    if (marker == 0xFF) {  // fill
      at += 1;
      continue;
    }
    if (IsStandaloneMarker(marker)) {
      at += 2;
      continue;
    }
    if (!IsSegmentMarker(marker)) return 0;
    const uint8_t* field = r.Peek(at + 2, 2);
    if (field == nullptr) return 0;
    const uint64_t segment = ReadBe16(field);
    if (segment < 2) return 0;
    at += 2 + segment;
    if (marker == 0xDA) {
      at = EndOfEntropyData(r, at);
      if (at == 0) return 0;
    }
  }
}

}  // namespace

uint64_t GetJpegLength(const uint8_t* b, int32_t n) {
  const uint64_t ss = SectorSize();
  // The structure gives the end where it holds up to the end-of-image marker; a file whose
  // structure breaks or runs out is measured by its end marker as before.
  {
    CarveFileReader reader(b, n, kJpegCap);
    const uint64_t walked = WalkJpegStructure(reader);
    if (walked != 0) return walked;
    if (reader.stopped()) return ss;
  }
  if (b != nullptr && n > 0) {
    const int64_t at = FindJpegEnd(b, static_cast<uint32_t>(n), static_cast<int32_t>(ss));
    if (at >= 0) return static_cast<uint64_t>(at) + 2;
  }
  uint64_t recorded = 0;
  const uint64_t length =
      ReadOnLength(kJpegCap, ReadOnStop::kNone, b, n, [&](const ReadOnChunk& c, uint64_t*) {
        // Only the chunk's first end marker is judged (a straddling one is the first).
        const int64_t straddle = FindStraddlingMarker(c, kJpegEnd, 2);
        if (straddle >= 0) {
          if (TailIsZeroAfter(c, static_cast<uint64_t>(straddle), 2))
            recorded = static_cast<uint64_t>(straddle) + 2;
          return false;
        }
        const int64_t at = FindJpegEnd(c.bytes, c.searchBytes, static_cast<int32_t>(ss));
        if (at >= 0) recorded = c.base + static_cast<uint64_t>(at) + 2;
        return false;
      });
  return recorded != 0 ? std::min(length, recorded) : length;
}

extern constinit const CarveFormat kJpegFormat = {
    .rows = kRows,
    .match = MatchJpeg,
    .length = GetJpegLength,
    .signature = Starts("\xFF"sv, "\xD8"sv),
    .sample = Sample,
};
