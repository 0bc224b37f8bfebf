// Lengths taken from a format's structure: the compound file's FAT, the packet run of a
// transport stream, the chunks of a MIDI file.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/length_read_on.h"

namespace {

constexpr uint64_t kOleCap = 0x7FFFFFF;
constexpr uint32_t kOleEndOfChain = 0xFFFFFFFC;  // FFFFFFFC..FFFFFFFF end a DIFAT chain
constexpr uint32_t kOleFree = 0xFFFFFFFF;
constexpr uint32_t kTsPacket = 188;

uint64_t SectorSize() {
  const int32_t ss = GetCarveContext().sectorSize;
  return ss > 0 ? static_cast<uint64_t>(ss) : 512;
}

// Compound-file sector k (of the file's own sector size) into out; the header is sector -1.
bool ReadOleSector(uint32_t k, uint32_t sectorBytes, std::vector<uint8_t>* out) {
  out->assign(sectorBytes, 0);
  const uint64_t offset = (static_cast<uint64_t>(k) + 1) * sectorBytes;
  return ReadCarveBytes(GetCarveContext().currentSector, offset, out->data(), sectorBytes);
}

// The number of the compound-file sector that holds the last FAT sector, or false.
bool LastFatSector(const uint8_t* header, uint32_t fatCount, uint32_t difatCount,
                   uint32_t entriesPerSector, uint32_t sectorBytes, uint32_t* last) {
  constexpr uint32_t kHeaderEntries = 109;
  if (difatCount == 0) {
    if (fatCount > kHeaderEntries) return false;
    *last = ReadLe32(header + 76 + 4 * (fatCount - 1));
    return true;
  }
  const uint32_t beyond = fatCount - kHeaderEntries;  // FAT sectors listed in DIFAT sectors
  if (beyond == 0) {
    *last = ReadLe32(header + 76 + 4 * (kHeaderEntries - 1));
    return true;
  }
  const uint32_t perDifat = entriesPerSector - 1;  // the last entry links the next DIFAT sector
  const uint32_t needed = (beyond + perDifat - 1) / perDifat;
  uint32_t difat = ReadLe32(header + 68);
  std::vector<uint8_t> sector;
  for (uint32_t i = 0; i < needed; ++i) {
    if (difat >= kOleEndOfChain || !ReadOleSector(difat, sectorBytes, &sector)) return false;
    if (i + 1 < needed) {
      difat = ReadLe32(sector.data() + 4 * perDifat);
    } else {
      *last = ReadLe32(sector.data() + 4 * ((beyond - 1) % perDifat));
    }
  }
  return true;
}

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

}  // namespace

uint64_t GetOleSizeFromFat(const uint8_t* header, int32_t byteCount) {
  if (header == nullptr || byteCount < 512) return 0;
  const uint32_t shift = ReadLe16(header + 30);
  if (shift != 9 && shift != 12) return 0;
  const uint32_t sectorBytes = 1u << shift;
  const uint32_t entries = sectorBytes / 4;
  const uint32_t max = (0xFFFFFFFAu >> (shift - 2)) + 1;
  const uint32_t fatCount = ReadLe32(header + 44);
  const uint32_t miniCount = ReadLe32(header + 64);
  const uint32_t difatCount = ReadLe32(header + 72);
  if (fatCount == 0 || fatCount > max || miniCount > max) return 0;
  if (difatCount > max / (entries - 1) + 1) return 0;
  if (difatCount > 0 && fatCount < 109) return 0;

  uint32_t last = 0;
  if (!LastFatSector(header, fatCount, difatCount, entries, sectorBytes, &last)) return 0;
  std::vector<uint8_t> fat;
  if (last >= kOleEndOfChain || !ReadOleSector(last, sectorBytes, &fat)) return 0;
  uint32_t freeEntries = 0;
  while (freeEntries < entries && ReadLe32(fat.data() + 4 * (entries - 1 - freeEntries)) == kOleFree)
    ++freeEntries;
  const uint64_t used = static_cast<uint64_t>(fatCount) * entries + 1 - freeEntries;
  return CapToCarveArea(std::min(used * sectorBytes, kOleCap));
}

uint64_t GetOleDocumentLength(const uint8_t* b, int32_t n) {
  const uint64_t fromFat = GetOleSizeFromFat(b, n);
  if (fromFat != 0) return fromFat;
  static const uint8_t kCompObj[6] = {0x01, 0x00, 0xFE, 0xFF, 0x03, 0x0A};
  static const uint8_t kWordText[26] = {'M', 'i', 'c', 'r', 'o', 's', 'o', 'f', 't',
                                        ' ', 'O', 'f', 'f', 'i', 'c', 'e', ' ', 'W',
                                        'o', 'r', 'd', ' ', 0xCE, 0xC4, 0xB5, 0xB5};
  const uint64_t ss = SectorSize();
  return ReadOnLength(kOleCap, ReadOnStop::kNone, b, n, [ss](const ReadOnChunk& c, uint64_t* length) {
    if (FindBytes(c.bytes, c.searchBytes, kCompObj, 6) == nullptr &&
        FindStraddlingMarker(c, kCompObj, 6) < 0)
      return false;
    const uint8_t* text = FindBytes(c.bytes, c.searchBytes, kWordText, 26);
    const int64_t straddle = FindStraddlingMarker(c, kWordText, 26);
    if (text == nullptr && straddle < 0) return false;
    const uint64_t end =
        (straddle >= 0 ? static_cast<uint64_t>(straddle) : c.base + (text - c.bytes)) + 26;
    *length = (end + ss - 1) / ss * ss;
    return true;
  });
}

uint64_t GetMpegTsLength(const uint8_t*, int32_t) {
  CarveContext& ctx = GetCarveContext();
  const uint64_t ss = SectorSize();
  uint64_t carried = ss % kTsPacket;  // bytes of the packet that runs over into the next chunk
  uint64_t recordedEnd = ss - carried;
  bool broken = false;
  uint64_t length = ReadOnLength(64 * kGiB, ReadOnStop::kNone, nullptr, 0,
                                 [&](const ReadOnChunk& c, uint64_t* reached) {
    uint64_t at = 0;
    if (carried > 0) {
      recordedEnd += kTsPacket;  // counted without a test
      at = kTsPacket - carried;
    }
    for (; at + kTsPacket <= c.chunkBytes; at += kTsPacket) {
      if (c.bytes[at] != 0x47) {
        broken = true;
        break;
      }
      recordedEnd += kTsPacket;
    }
    carried = c.chunkBytes > at ? c.chunkBytes - at : 0;
    if (!broken) return false;
    // Once the run is broken the answer cannot change any more, so reading on would only
    // grow the length past the recorded end: take this chunk as read and end here.
    if (c.searchBytes == c.chunkBytes) *reached = c.base + c.chunkBytes;
    return true;
  });
  const uint64_t answer = std::min(length, recordedEnd);
  const uint64_t sectors = (answer + ss - 1) / ss;
  AddMpegTsCarveExtent(ctx.startSector, ctx.startSector + (sectors > 0 ? sectors - 1 : 0));
  return answer;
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
