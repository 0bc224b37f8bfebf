// Lengths told by a field of the file's own header. Fields are untrusted: every result is cut
// to the format's cap and to the end of the carved area.
#include <algorithm>

#include "engine/carving/carve_bytes.h"
#include "engine/carving/length_read_on.h"

namespace {

uint64_t OneSector() {
  const int32_t ss = GetCarveContext().sectorSize;
  return ss > 0 ? static_cast<uint64_t>(ss) : 512;
}

uint64_t Capped(uint64_t length, uint64_t cap) { return CapToCarveArea(std::min(length, cap)); }

// The RIFF size counts the bytes after its 8-byte chunk header.
uint64_t RiffLength(const uint8_t* b) { return static_cast<uint64_t>(ReadLe32(b + 4)) + 8; }

}  // namespace

uint64_t GetBmpLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 6) return 0;
  return Capped(ReadLe32(b + 2), 128 * kMiB);
}

// Classic AVI keeps a RIFF chunk below 2 GiB (later data goes into further RIFF chunks).
uint64_t GetAviLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 16) return OneSector();
  return Capped(RiffLength(b), 2 * kGiB);
}

uint64_t GetWavLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 8) return OneSector();
  return Capped(RiffLength(b), 4 * kGiB + 8);
}

uint64_t GetSwfLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 8 || b[0] != 'F') return OneSector();
  return Capped(ReadLe32(b + 4), 256 * kMiB);
}

uint64_t GetAsfLength(const uint8_t* b, int32_t n) {
  static const uint8_t kFilePropertiesGuid[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9,
                                                  0xCF, 0x11, 0x8E, 0xE4, 0x00, 0xC0,
                                                  0x0C, 0x20, 0x53, 0x65};
  if (b == nullptr || n <= 30) return OneSector();
  const uint8_t* object = FindBytes(b + 30, static_cast<uint32_t>(n - 30), kFilePropertiesGuid, 16);
  if (object == nullptr || object + 92 > b + n) return OneSector();
  if (ReadLe32(object + 88) & 1) return OneSector();  // broadcast: the size is not valid
  return Capped(ReadLe64(object + 40), 256 * kMiB);
}

uint64_t GetCabLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 36) return OneSector();
  return Capped(ReadLe32(b + 8), kGiB);
}

// A font file beyond this is no font.
uint64_t GetTtfLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 12) return OneSector();
  const uint32_t count = ReadBe16(b + 4);
  uint64_t end = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t record = 12 + 16ull * i;
    if (record + 16 > static_cast<uint64_t>(n)) break;
    const uint64_t tableEnd =
        static_cast<uint64_t>(ReadBe32(b + record + 8)) + ReadBe32(b + record + 12);
    end = std::max(end, tableEnd);
  }
  return Capped(end, 256 * kMiB);
}

uint64_t GetIcoLength(const uint8_t* b, int32_t n) {
  if (b == nullptr || n < 6) return OneSector();
  const uint32_t count = ReadLe16(b + 4);
  const uint64_t last = 6 + 16ull * (count == 0 ? 0 : count - 1);
  if (count == 0 || last + 16 > static_cast<uint64_t>(n)) return OneSector();
  const uint64_t end = static_cast<uint64_t>(ReadLe32(b + last + 12)) + ReadLe32(b + last + 8);
  return Capped(end, 128 * kMiB);
}
