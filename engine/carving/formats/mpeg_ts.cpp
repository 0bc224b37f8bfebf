// Carved .ts files: the table rows, the match and length rules, and a first sector the match rule
// accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"ts", kFileTypeTs},
};

constexpr uint32_t kTsPacket = 188;

// Transport-stream packets: the rule also reads on from the source and needs them there.
std::vector<uint8_t> Sample() {
  std::vector<uint8_t> s(8192, 0xAA);
  for (size_t at = 0; at + kTsPacket <= s.size(); at += kTsPacket) {
    s[at] = 0x47;
    s[at + 1] = 0x40;
    s[at + 2] = 0x00;
    s[at + 3] = 0x10;
  }
  return s;
}

}  // namespace

FileTypeId MatchMpegTs(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < static_cast<int32_t>(kTsPacket) || b[0] != 0x47) return FILE_TYPE_NONE;
  if (b[1] == 0 && b[2] == 0 && b[3] == 0) return FILE_TYPE_NONE;
  for (int32_t at = 0; at < n; at += kTsPacket)
    if (b[at] != 0x47) return FILE_TYPE_NONE;

  CarveContext& ctx = GetCarveContext();
  uint8_t ahead[4096];
  if (!ReadCarveBytes(ctx.currentSector, 0, ahead, sizeof ahead)) return FILE_TYPE_NONE;
  for (uint32_t at = 0; at + kTsPacket <= sizeof ahead; at += kTsPacket)
    if (ahead[at] != 0x47) return FILE_TYPE_NONE;

  if (ctx.checkTsContinuation) {
    // Sector 0 has nothing before it that it could continue.
    if (ctx.currentSector > 0) {
      std::vector<uint8_t> before(static_cast<size_t>(ctx.sectorSize));
      if (!ReadCarveSectors(ctx.currentSector - 1, 1, before.data())) return FILE_TYPE_NONE;
      for (int64_t at = ctx.sectorSize - static_cast<int64_t>(kTsPacket); at >= 0;
           at -= kTsPacket)
        if (before[at] == 0x47) return FILE_TYPE_NONE;
    }
    if (IsInMpegTsCarveList(ctx.startSector)) return FILE_TYPE_NONE;
  }
  return kFileTypeTs;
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

extern constinit const CarveFormat kMpegTsFormat = {
    .rows = kRows,
    .match = MatchMpegTs,
    .length = GetMpegTsLength,
    .signature = Starts("\x47"sv, {}),
    .sample = Sample,
    .sampleLength = 8084,
};
