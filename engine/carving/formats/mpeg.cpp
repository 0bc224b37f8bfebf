// Carved .mpeg, .mpg, .vob files: the table rows, the match and length rules, and a first sector
// the match rule accepts.
#include "engine/carving/formats/format_support.h"

using namespace carve_format;

namespace {

constexpr FormatRow kRows[] = {
    {"mpeg", kFileTypeMpeg},
    {"mpg", kFileTypeMpeg},
    {"vob", kFileTypeMpeg},
};

// First occurrence of a 4-byte code within the first `limit` bytes.
bool HasCodeWithin(const uint8_t* buffer, int32_t limit, const uint8_t code[4]) {
  for (int32_t i = 0; i + 4 <= limit; ++i)
    if (std::memcmp(buffer + i, code, 4) == 0) return true;
  return false;
}

constexpr uint64_t kMpegCap = 6 * kGiB;

// Where the run of zero bytes from `at` ends (the first non-zero byte, or the limit), looked
// at a window at a time. Sets *ranOut when the bytes ran out before a non-zero byte.
uint64_t EndOfZeros(CarveFileReader& r, uint64_t at, bool* ranOut) {
  *ranOut = false;
  for (;;) {
    uint64_t count = 0;
    const uint8_t* run = r.Run(at, &count);
    if (run == nullptr) {
      *ranOut = true;
      return at;
    }
    uint64_t i = 0;
    while (i < count && run[i] == 0) ++i;
    at += i;
    if (i < count) return at;
  }
}

// The length of a program stream by its own structure: pack headers (MPEG-1 or MPEG-2, with
// their stuffing), the system header and the packets, each by its length, with the zero bytes
// that fill a pack to its size (a VCD's), to the program end code or to the first bytes after a
// packet that start no pack or packet. 0 when the walk meets what it does not understand (a
// start code no program stream has at its top level, a pack of neither kind) or the bytes run
// out before the stream ends: the end code then measures.
uint64_t WalkProgramStream(CarveFileReader& r) {
  uint64_t at = 0;
  uint64_t lastPack = 0, packSpacing = 0;
  bool padded = false;  // zeros filled a pack before the next one
  for (;;) {
    const uint8_t* h = r.Peek(at, 4);
    // The stream may run to the limit (the carved area's end cuts it); a failed read leaves
    // its end open.
    if (h == nullptr) return at >= r.limit() ? r.limit() : 0;
    if (h[0] == 0 && h[1] == 0 && h[2] == 0) {
      // Zero bytes after a packet: fill before the next pack, or the stream's end.
      bool ranOut = false;
      const uint64_t nonZero = EndOfZeros(r, at, &ranOut);
      if (ranOut && nonZero < r.limit()) return 0;
      const uint8_t* next = ranOut ? nullptr : r.Peek(nonZero - 2, 4);
      // A pack on a sector boundary after zeros is the next file's, unless it lies where the
      // packs' size puts it.
      const uint64_t packAt = nonZero - 2;
      const bool nextFile = packAt % SectorSize() == 0 && packAt != lastPack + packSpacing;
      if (next != nullptr && next[2] == 1 && next[3] == 0xBA && !nextFile) {
        padded = true;
        at = packAt;
        continue;
      }
      // The last pack keeps the zeros that fill it to the size of the padded packs before it.
      const uint64_t packEnd = lastPack + packSpacing;
      return padded && packEnd > at && packEnd <= nonZero ? packEnd : at;
    }
    if (h[0] != 0 || h[1] != 0 || h[2] != 1) return at;
    const uint8_t code = h[3];
    if (code == 0xB9) return at + 4;  // program end
    if (code == 0xBA) {
      const uint8_t* pack = r.Peek(at, 14);
      if (pack == nullptr) return at + 14 > r.limit() ? r.limit() : 0;
      if (at != 0 && at > lastPack) packSpacing = at - lastPack;
      lastPack = at;
      if ((pack[4] & 0xC0) == 0x40) {
        at += 14 + (pack[13] & 7);  // MPEG-2, with its stuffing
      } else if ((pack[4] & 0xF0) == 0x20) {
        at += 12;  // MPEG-1
      } else {
        return 0;
      }
    } else if (code >= 0xBB) {  // the system header and every packet
      const uint8_t* packet = r.Peek(at, 6);
      if (packet == nullptr) return at + 6 > r.limit() ? r.limit() : 0;
      at += 6 + uint64_t{ReadBe16(packet + 4)};
    } else {
      return 0;
    }
  }
}

std::vector<uint8_t> Sample() {
  return {0x00, 0x00, 0x01, 0xBA, 0x00, 0x00, 0x01, 0xBB};
}

}  // namespace

FileTypeId MatchMpeg(const uint8_t* b, int32_t n) {
  static const uint8_t kPack[4] = {0, 0, 1, 0xBA}, kSystem[4] = {0, 0, 1, 0xBB};
  static const uint8_t kSequence[4] = {0, 0, 1, 0xB3}, kGop[4] = {0, 0, 1, 0xB8};
  if (!Has(b, n, 16)) return FILE_TYPE_NONE;
  const int32_t window = n < 32 ? n : 32;
  if (std::memcmp(b, kPack, 4) == 0 && HasCodeWithin(b, window, kSystem)) return kFileTypeMpeg;
  if (std::memcmp(b, kSequence, 4) == 0 && HasCodeWithin(b, window, kGop)) return kFileTypeMpeg;
  return FILE_TYPE_NONE;
}

uint64_t GetMpegLength(const uint8_t* b, int32_t n) {
  static const uint8_t kSequenceEnd[4] = {0, 0, 1, 0xB7}, kProgramEnd[4] = {0, 0, 1, 0xB9};
  const bool sequence = b != nullptr && n >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0xB3;
  // A program stream's packets give its end; an elementary stream (from a sequence header)
  // has no lengths and is measured by its end code as before.
  if (!sequence) {
    CarveFileReader reader(b, n, kMpegCap);
    const uint64_t walked = WalkProgramStream(reader);
    if (walked != 0) return walked;
    if (reader.stopped()) return SectorSize();
  }
  return ReadOnLength(kMpegCap, ReadOnStop::kMpeg, b, n,
                      ForwardMarker(sequence ? kSequenceEnd : kProgramEnd, 4, true));
}

extern constinit const CarveFormat kMpegFormat = {
    .rows = kRows,
    .match = MatchMpeg,
    .length = GetMpegLength,
    .signature = Starts("\x00"sv, "\x00"sv),
    .sample = Sample,
    .sampleLength = kSampleSourceBytes,
};
