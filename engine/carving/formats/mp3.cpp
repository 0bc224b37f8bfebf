// Carved .mp3 files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mp3", kFileTypeMp3},
};

// Whether an ID3v1 tag starting at file offset `start` can be the file's end: all 128 bytes
// lie in the chunk and the rest of the last one's sector is zero.
bool TagEndsFile(const ReadOnChunk& c, uint64_t start) {
  const uint64_t lastByte = start + 127;
  if (lastByte < c.base || lastByte - c.base >= c.searchBytes) return false;
  return SectorTailIsZero(c.bytes, c.searchBytes, lastByte - c.base, SectorSize());
}

// The first "TAG" in the chunk that can end the file (its sector tail zero), as an offset in
// the chunk, or -1. Only a tag whose last byte is at or after the last non-zero byte of its
// sector qualifies, so each sector has only its last few positions to look at instead of a
// search over all of its bytes.
int64_t FirstTagEndingFile(const ReadOnChunk& c) {
  const uint64_t ss = SectorSize();
  const uint64_t n = c.searchBytes;
  for (uint64_t sectorStart = 0; sectorStart < n; sectorStart += ss) {
    const uint64_t sectorEnd = std::min(n, sectorStart + ss);
    uint64_t lastNonZero = sectorEnd;
    while (lastNonZero > sectorStart && c.bytes[lastNonZero - 1] == 0) --lastNonZero;
    // Tag ends e: every byte after e in the sector is zero, so e >= the last non-zero byte.
    const uint64_t firstEnd = lastNonZero > sectorStart ? lastNonZero - 1 : sectorStart;
    for (uint64_t e = std::max<uint64_t>(firstEnd, 127); e < sectorEnd; ++e) {
      const uint64_t start = e - 127;
      if (c.bytes[start] == 'T' && c.bytes[start + 1] == 'A' && c.bytes[start + 2] == 'G')
        return static_cast<int64_t>(start);
    }
  }
  return -1;
}

constexpr uint64_t kMp3Cap = 2 * kGiB;

// What every frame of one stream shares: the version, the layer and the sampling rate.
struct FrameKind {
  uint8_t version;  // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  uint8_t layer;    // 3 layer I, 2 layer II, 1 layer III
  uint8_t rate;     // index of the sampling rate
};

// The byte length of the MPEG audio frame whose 4-byte header is `h`, or 0 when `h` is no
// frame header (of the stream `kind`, when given).
// Inlined: it runs once per frame of every carved MP3, and its other callers are rare.
[[gnu::always_inline]] inline uint32_t FrameBytes(const uint8_t* h, FrameKind* kind, bool fixKind) {
  static const uint16_t kBitrates[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG-2 I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG-2 II, III
  };
  static const uint32_t kRates[4][3] = {
      {11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const uint8_t version = (h[1] >> 3) & 3, layer = (h[1] >> 1) & 3;
  const uint8_t bitrate = h[2] >> 4, rate = (h[2] >> 2) & 3, padding = (h[2] >> 1) & 1;
  if (version == 1 || layer == 0 || bitrate == 0 || bitrate == 15 || rate == 3) return 0;
  if (fixKind) {
    *kind = {version, layer, rate};
  } else if (kind->version != version || kind->layer != layer || kind->rate != rate) {
    return 0;
  }
  const int table = version == 3 ? 3 - layer : (layer == 3 ? 3 : 4);
  const uint32_t bitsPerSecond = kBitrates[table][bitrate] * 1000u;
  const uint32_t hz = kRates[version][rate];
  if (layer == 3) return (12 * bitsPerSecond / hz + padding) * 4;
  const uint32_t slots = (layer == 1 && version != 3) ? 72 : 144;
  return slots * bitsPerSecond / hz + padding;
}

// The bytes of the ID3v2 tag (header, body and footer) whose header is `h` (10 bytes), or 0
// when `h` is none.
uint64_t Id3v2Bytes(const uint8_t* h) {
  if (h[0] != 'I' || h[1] != 'D' || h[2] != '3' || h[3] == 0xFF || h[4] == 0xFF) return 0;
  if ((h[6] | h[7] | h[8] | h[9]) & 0x80) return 0;
  const uint64_t body = (uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9];
  return 10 + body + ((h[5] & 0x10) ? 10 : 0);
}

bool IsDigits(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

bool IsCapitals(const uint8_t* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < 'A' || p[i] > 'Z') return false;
  return true;
}

uint64_t DigitsValue(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

// An APEv2 tag with its header at `at`: its bytes (header, items and footer), or 0.
uint64_t ApeTagBytes(CarveFileReader& r, uint64_t at) {
  const uint8_t* h = r.Peek(at, 32);
  if (h == nullptr || std::memcmp(h, "APETAGEX", 8) != 0) return 0;
  const uint64_t size = ReadLe32(h + 12);  // the items and the footer
  if (size < 32 || size > 16 * kMiB) return 0;
  const uint8_t* footer = r.Peek(at + size, 8);
  return footer != nullptr && std::memcmp(footer, "APETAGEX", 8) == 0 ? 32 + size : 0;
}

// A Lyrics3 tag at `at` (version 2 by its fields and size, version 1 up to its end mark): its
// bytes, or 0.
uint64_t Lyrics3Bytes(CarveFileReader& r, uint64_t at) {
  const uint8_t* h = r.Peek(at, 11);
  if (h == nullptr || std::memcmp(h, "LYRICSBEGIN", 11) != 0) return 0;
  // Version 2: fields of a 3-letter name and a 5-digit length, then the 6-digit size of all
  // before it and "LYRICS200".
  uint64_t p = at + 11;
  for (int fields = 0; fields < 64; ++fields) {
    const uint8_t* f = r.Peek(p, 15);
    if (f == nullptr) return 0;
    if (IsDigits(f, 6) && std::memcmp(f + 6, "LYRICS200", 9) == 0)
      return DigitsValue(f, 6) == p - at ? p - at + 15 : 0;
    if (!IsCapitals(f, 3) || !IsDigits(f + 3, 5)) break;
    p += 8 + DigitsValue(f + 3, 5);
  }
  // Version 1: at most 5100 bytes of text, then "LYRICSEND".
  for (uint64_t q = at + 11; q <= at + 11 + 5100; ++q) {
    const uint8_t* e = r.Peek(q, 9);
    if (e == nullptr) return 0;
    if (std::memcmp(e, "LYRICSEND", 9) == 0) return q + 9 - at;
  }
  return 0;
}

// The tags that may follow the frames, one after another (APEv2, Lyrics3, ID3v1): where they
// end.
uint64_t AfterTrailingTags(CarveFileReader& r, uint64_t at) {
  for (;;) {
    const uint8_t* t = r.Peek(at, 3);
    if (t == nullptr) return at;
    uint64_t bytes = 0;
    if (t[0] == 'T' && t[1] == 'A' && t[2] == 'G') {
      bytes = r.Peek(at + 125, 3) != nullptr ? 128 : 0;
    } else if (t[0] == 'A') {
      bytes = ApeTagBytes(r, at);
    } else if (t[0] == 'L') {
      bytes = Lyrics3Bytes(r, at);
    }
    if (bytes == 0) return at;
    at += bytes;
  }
}

// A frame of another kind at `at` (header `h`) that starts a joined stream: its bytes (and
// *kind becomes its kind) when the frame after it is of that kind too, else 0.
uint32_t JoinedStreamFrame(CarveFileReader& r, uint64_t at, const uint8_t* h, FrameKind* kind) {
  FrameKind other{};
  const uint32_t bytes = FrameBytes(h, &other, true);
  const uint8_t* next = bytes != 0 ? r.Peek(at + bytes, 4) : nullptr;
  if (next == nullptr || FrameBytes(next, &other, false) == 0) return 0;
  *kind = other;
  return bytes;
}

// The frames from `at` while their headers hold: where they end, and how many (*frames).
// A frame of another rate or layer starts a joined stream when the frame after it is of its
// kind too. *ranOut when the bytes ran out before the limit.
uint64_t AfterFrames(CarveFileReader& r, uint64_t at, uint64_t* frames, bool* ranOut) {
  FrameKind kind{};
  uint64_t count = 0;
  *ranOut = false;
  for (;;) {
    const uint8_t* h = r.Peek(at, 4);
    if (h == nullptr) {
      *ranOut = at < r.limit();
      break;
    }
    uint32_t bytes = FrameBytes(h, &kind, count == 0);
    if (bytes == 0 && count != 0) bytes = JoinedStreamFrame(r, at, h, &kind);
    if (bytes == 0) break;
    at += bytes;
    ++count;
  }
  *frames = count;
  return at;
}

// The length of an MP3 by its own structure: the ID3v2 tag by its size, the frames one after
// another while their headers hold, the tags after them, and again for each stream joined to
// it (its own ID3v2 tag, its frames and tags). 0 when no frame follows the first tag or the
// bytes run out before the stream ends.
uint64_t WalkMp3Structure(CarveFileReader& r) {
  const uint8_t* tag = r.Peek(0, 10);
  if (tag == nullptr) return 0;
  uint64_t at = Id3v2Bytes(tag);
  if (at == 0) return 0;
  for (bool first = true;; first = false) {
    uint64_t frames = 0;
    bool ranOut = false;
    const uint64_t end = AfterFrames(r, at, &frames, &ranOut);
    if (ranOut) return 0;
    if (frames == 0) {
      if (first) return 0;
      break;  // a tag that no frame follows is no joined stream's
    }
    at = AfterTrailingTags(r, end);
    // Another ID3v2 tag right after: a stream joined to this one, unless it starts a sector
    // (the next file's first).
    const uint8_t* next = r.Peek(at, 10);
    const uint64_t nextTag = next != nullptr ? Id3v2Bytes(next) : 0;
    if (nextTag == 0 || at % SectorSize() == 0) break;
    const uint64_t afterTag = at + nextTag;
    const uint8_t* h = r.Peek(afterTag, 4);
    FrameKind kind{};
    if (h == nullptr || FrameBytes(h, &kind, true) == 0) break;
    at = afterTag;
  }
  return std::min(at, r.limit());
}

std::vector<uint8_t> Sample() {
  return {'I', 'D', '3', 0x04, 0x00, 0x00, 0x00, 0x00, 0x10, 0x7F};
}

}  // namespace

FileTypeId MatchMp3(const uint8_t* b, int32_t n) {
  if (!Has(b, n, 10) || !Eq(b, "ID3", 3)) return FILE_TYPE_NONE;
  if (b[3] == 0xFF || b[4] == 0xFF || (b[5] & 0x1F) != 0) return FILE_TYPE_NONE;
  for (int i = 6; i < 10; ++i)
    if (b[i] >= 0x80) return FILE_TYPE_NONE;
  return kFileTypeMp3;
}

uint64_t GetMp3Length(const uint8_t* b, int32_t n) {
  static const uint8_t kTag[3] = {'T', 'A', 'G'};
  // The frames give the end; a stream whose frames do not follow its tag is measured by the
  // tag at its end as before.
  {
    CarveFileReader reader(b, n, kMp3Cap);
    const uint64_t walked = WalkMp3Structure(reader);
    if (walked != 0) return walked;
    if (reader.stopped()) return SectorSize();
  }
  uint64_t recorded = 0;
  const uint64_t length =
      ReadOnLength(kMp3Cap, ReadOnStop::kNone, b, n, [&](const ReadOnChunk& c, uint64_t*) {
        // An ID3v1 tag is the file's last 128 bytes: a "TAG" inside the audio data, followed by
        // more data in its sector, would cut the file short. It counts only where the sector
        // tail after the tag is zero, as the other end markers do.
        const int64_t straddle = FindStraddlingMarker(c, kTag, 3);
        if (straddle >= 0 && TagEndsFile(c, static_cast<uint64_t>(straddle))) {
          recorded = static_cast<uint64_t>(straddle) + 128;
          return false;
        }
        const int64_t at = FirstTagEndingFile(c);
        if (at >= 0) recorded = c.base + static_cast<uint64_t>(at) + 128;
        return false;
      });
  return recorded != 0 ? std::min(length, recorded) : length;
}

extern constinit const CarveFormat kMp3Format = {
    .rows = kRows,
    .match = MatchMp3,
    .length = GetMp3Length,
    .signature = Starts("I"sv, "D"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
