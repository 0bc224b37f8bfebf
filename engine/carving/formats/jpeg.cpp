// Carved .jpg, .jpeg, .jpe, .jfif files: the table rows, the match and length rules, and a first
// sector the match rule accepts.
#include <string>
#include <string_view>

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

// The parts after the first image that the file's own index names (a multi-picture file's MPF
// index, a motion photo's XMP): the offset of the first and the end of the last, from the file's
// first byte. The first is checked when the walk ends: a JPEG or an ISO media box.
struct AppendedParts {
  uint64_t first = 0;
  uint64_t end = 0;
};

// `count` bytes of the file from `at`, or false when they cannot all be read.
bool ReadBytes(CarveFileReader& r, uint64_t at, uint64_t count, std::vector<uint8_t>* out) {
  out->clear();
  while (out->size() < count) {
    uint64_t got = 0;
    const uint8_t* run = r.Run(at + out->size(), &got);
    if (run == nullptr) return false;
    out->insert(out->end(), run, run + std::min<uint64_t>(got, count - out->size()));
  }
  return true;
}

// An APP2 "MPF" segment's index (`data`: the segment after its length field, at file offset
// `dataAt`): the later images, each by its offset from the index's TIFF header and its size.
void ReadMultiPictureIndex(const std::vector<uint8_t>& data, uint64_t dataAt, AppendedParts* parts) {
  const uint8_t* tiff = data.data() + 4;
  const size_t size = data.size() - 4;
  const bool little = size >= 8 && tiff[0] == 'I' && tiff[1] == 'I';
  if (size < 8 || (!little && (tiff[0] != 'M' || tiff[1] != 'M'))) return;
  auto u16 = [&](size_t at) { return little ? ReadLe16(tiff + at) : ReadBe16(tiff + at); };
  auto u32 = [&](size_t at) { return little ? ReadLe32(tiff + at) : ReadBe32(tiff + at); };
  const uint64_t ifd = u32(4);
  if (ifd > size - 2) return;
  const uint64_t fields = u16(ifd);
  for (uint64_t i = 0; i < fields && ifd + 2 + (i + 1) * 12 <= size; ++i) {
    const size_t field = ifd + 2 + i * 12;
    if (u16(field) != 0xB002) continue;  // the MP entries
    const uint64_t bytes = u32(field + 4), at = u32(field + 8);
    if (at > size || bytes > size - at) return;
    for (uint64_t e = 16; e + 16 <= bytes; e += 16) {  // the first entry is the first image
      const uint64_t imageBytes = u32(at + e + 4), imageAt = u32(at + e + 8);
      if (imageAt == 0 || imageBytes == 0) continue;
      const uint64_t start = dataAt + 4 + imageAt;
      if (parts->first == 0 || start < parts->first) parts->first = start;
      parts->end = std::max(parts->end, start + imageBytes);
    }
    return;
  }
}

// The number after the XMP property `name` in `text` (as an attribute or as an element), or -1.
int64_t XmpNumber(std::string_view text, std::string_view name) {
  const size_t at = text.find(name);
  if (at == std::string_view::npos) return -1;
  size_t p = at + name.size();
  while (p < text.size() && (text[p] == ' ' || text[p] == '=' || text[p] == '"' || text[p] == '\'' ||
                             text[p] == '>'))
    ++p;
  int64_t v = 0;
  size_t digits = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9' && digits < 12; ++p, ++digits)
    v = v * 10 + (text[p] - '0');
  return digits == 0 ? -1 : v;
}

// An APP1 XMP packet (`text`): the parts a motion photo appends after the image ends at
// `imageEnd` (GCamera's video offset from the file's end, or the Container directory's items).
void ReadMotionPhotoXmp(std::string_view text, uint64_t imageEnd, AppendedParts* parts) {
  uint64_t appended = 0, padding = 0;
  const int64_t video = XmpNumber(text, "MicroVideoOffset");
  if (video > 0) appended = static_cast<uint64_t>(video);
  // The directory's first item is the image itself; each later one follows it by its length.
  constexpr std::string_view kItem = "Container:Item";
  size_t item = text.find(kItem);
  for (int index = 0; item != std::string_view::npos && index < 64; ++index) {
    const size_t next = text.find(kItem, item + kItem.size());
    const std::string_view one = text.substr(item, next == std::string_view::npos ? text.npos : next - item);
    const int64_t length = XmpNumber(one, "Item:Length"), pad = XmpNumber(one, "Item:Padding");
    if (pad > 0) padding += static_cast<uint64_t>(pad);
    if (index > 0 && length > 0 && video <= 0) appended += static_cast<uint64_t>(length);
    item = next;
  }
  if (appended == 0) return;
  parts->first = imageEnd + padding;
  parts->end = std::max(parts->end, parts->first + appended);
}

// Whether the part the index names first begins as a JPEG, a PNG (a depth map) or an ISO media
// file (a video).
bool PartBeginsThere(CarveFileReader& r, uint64_t at) {
  const uint8_t* p = r.Peek(at, 8);
  if (p == nullptr) return false;
  return (p[0] == 0xFF && p[1] == 0xD8) || std::memcmp(p, "\x89PNG", 4) == 0 ||
         std::memcmp(p + 4, "ftyp", 4) == 0;
}

// The length of a JPEG by its own structure: the marker segments by their lengths, each scan's
// entropy-coded data up to the marker after it, to the end-of-image marker, and on to the end of
// the last part the file's own index names after it. 0 when the bytes are no such structure or
// run out before its end.
uint64_t WalkJpegStructure(CarveFileReader& r) {
  constexpr std::string_view kXmp = "http://ns.adobe.com/xap/1.0/";
  uint64_t at = 2;  // after the start-of-image marker
  AppendedParts parts;
  bool motionPhoto = false;
  std::string xmp;
  std::vector<uint8_t> segmentData;
  for (;;) {
    const uint8_t* m = r.Peek(at, 2);
    if (m == nullptr || m[0] != 0xFF) return 0;
    const uint8_t marker = m[1];
    if (marker == 0xD9) {
      const uint64_t imageEnd = at + 2;
      if (motionPhoto) ReadMotionPhotoXmp(xmp, imageEnd, &parts);
      if (parts.end <= imageEnd || parts.first < imageEnd || !PartBeginsThere(r, parts.first))
        return imageEnd;
      return std::min(parts.end, r.limit());
    }
    if (marker == 0xFF) {  // fill
      at += 1;
      continue;
    }
    if (IsStandaloneMarker(marker)) {
      at += 2;
      continue;
    }
    if (!IsSegmentMarker(marker)) return 0;
    const uint8_t* field = r.Peek(at + 2, 32);
    if (field == nullptr) field = r.Peek(at + 2, 2);
    if (field == nullptr) return 0;
    const uint64_t segment = ReadBe16(field);
    if (segment < 2) return 0;
    // The index of a multi-picture file, or a motion photo's XMP: read whole, once.
    const bool mpf = marker == 0xE2 && segment >= 12 && std::memcmp(field + 2, "MPF", 4) == 0;
    const bool isXmp = marker == 0xE1 && !motionPhoto && segment >= 2 + kXmp.size() + 1 &&
                       std::memcmp(field + 2, kXmp.data(), kXmp.size()) == 0;
    if ((mpf && parts.end == 0) || isXmp) {
      if (!ReadBytes(r, at + 4, segment - 2, &segmentData)) return 0;
      if (mpf) ReadMultiPictureIndex(segmentData, at + 4, &parts);
      if (isXmp) {
        xmp.assign(segmentData.begin(), segmentData.end());
        motionPhoto = xmp.find("MicroVideoOffset") != std::string::npos ||
                      xmp.find("Container:Item") != std::string::npos;
      }
    }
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
    .sampleLength = kSampleSourceBytes,
};
