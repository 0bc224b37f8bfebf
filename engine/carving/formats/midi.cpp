// Carved .mid files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mid", kFileTypeMid},
};

// Feeds a MIDI file's bytes in order and follows its chunks: the header, then chunks of an
// 8-byte head (tag, big-endian length) and their data, until the header's track count of
// "MTrk" chunks has passed.
class MidiWalk {
 public:
  explicit MidiWalk(uint32_t tracks) : tracksLeft_(tracks) {}

  void Feed(const uint8_t* bytes, uint64_t count, uint64_t base) {
    while (!ended_ && tracksLeft_ > 0) {
      const uint64_t want = next_ + have_;
      if (want < base || want >= base + count) return;
      const uint64_t take = std::min<uint64_t>(8 - have_, base + count - want);
      std::memcpy(head_ + have_, bytes + (want - base), take);
      have_ += static_cast<uint32_t>(take);
      if (have_ < 8) return;
      have_ = 0;
      if (!IsChunkTag(head_)) {
        ended_ = true;  // not a chunk: the file ended with the previous one
        return;
      }
      if (std::memcmp(head_, "MTrk", 4) == 0) --tracksLeft_;
      next_ += 8 + static_cast<uint64_t>(ReadBe32(head_ + 4));
    }
  }
  // The end of the file, once known and inside the bytes fed so far.
  bool Ended(uint64_t bytesFed) const { return (ended_ || tracksLeft_ == 0) && next_ <= bytesFed; }
  bool Broken() const { return ended_; }
  uint64_t End() const { return next_; }
  bool Complete() const { return ended_ || tracksLeft_ == 0; }

 private:
  static bool IsChunkTag(const uint8_t* tag) {
    for (int i = 0; i < 4; ++i)
      if (tag[i] < 0x20 || tag[i] > 0x7E) return false;
    return true;
  }
  uint64_t next_ = 14;  // after "MThd", its length 6 and the 6 header bytes
  uint32_t tracksLeft_;
  uint8_t head_[8] = {};
  uint32_t have_ = 0;
  bool ended_ = false;
};

std::vector<uint8_t> Sample() {
  return {'M', 'T', 'h', 'd', 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 'M', 'T',
          'r', 'k'};
}

}  // namespace

FileTypeId MatchMidi(const uint8_t* b, int32_t n) {
  static const uint8_t kSix[4] = {0, 0, 0, 6};
  if (!Has(b, n, 18)) return FILE_TYPE_NONE;
  return Eq(b, "MThd", 4) && std::memcmp(b + 4, kSix, 4) == 0 && Eq(b + 14, "MTrk", 4)
             ? kFileTypeMid
             : FILE_TYPE_NONE;
}

uint64_t GetMidiLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 14) return SectorSize();
  MidiWalk walk(ReadBe16(b + 10));
  const uint64_t first = static_cast<uint64_t>(n);
  walk.Feed(b, first, 0);
  if (walk.Ended(first)) return std::max<uint64_t>(walk.End(), 14);
  const uint64_t length = ReadOnLength(8 * kMiB, ReadOnStop::kNone, nullptr, 0,
                                       [&](const ReadOnChunk& c, uint64_t* out) {
    walk.Feed(c.bytes, c.searchBytes, c.base);
    if (!walk.Ended(c.base + c.searchBytes)) return false;
    *out = walk.End();
    return true;
  });
  return walk.Complete() ? std::min(length, walk.End()) : length;
}

extern constinit const CarveFormat kMidiFormat = {
    .rows = kRows,
    .match = MatchMidi,
    .length = GetMidiLength,
    .signature = Starts("M"sv, "T"sv),
    .sample = Sample,
    .sampleLength = 14,
};
