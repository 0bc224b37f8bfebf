#pragma once
// Decompresses one LZNT1 compression unit (the form NTFS stores compressed files in) with
// libfwnt. The stored bytes come from a disk and are untrusted: the library is handed them with
// room on both sides, since on malformed input it reads and writes a little past the sizes it is
// given.
#include <cstddef>
#include <cstdint>
#include <vector>

class Lznt1Unit {
 public:
  // The largest unit taken: 16 clusters of 64 KiB.
  static constexpr size_t kMaxUnitBytes = 1u << 20;

  // Decompresses `stored` (the unit's stored clusters, in order) into `unitBytes` bytes; what
  // the chunks leave short of the unit reads as zeros. 0, or kBadCompressionBuffer when the
  // chunks cannot be decompressed or hold nothing at all.
  int32_t Decompress(const uint8_t* stored, size_t storedBytes, size_t unitBytes);
  const uint8_t* data() const { return out_.data(); }

 private:
  std::vector<uint8_t> in_;
  std::vector<uint8_t> out_;
};
