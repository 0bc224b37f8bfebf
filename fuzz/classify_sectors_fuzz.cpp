// Arbitrary sectors through the sector classifier: the fast path and the plain table walk
// must stop at the same sector with the same answer.
#include <cstddef>
#include <cstdint>

#include "engine/carving/carve_core.h"
#include "fuzz_carve_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  FuzzCarveImage image(data, size);
  const std::vector<uint8_t>& bytes = image.bytes();
  const uint32_t flags = size > 0 ? data[0] : 0;
  for (uint32_t mode : {0u, static_cast<uint32_t>(kClassifySkipMpeg), static_cast<uint32_t>(kClassifyNoMetadata)}) {
    image.Aim(0, flags & 1, (flags >> 1) & 1);
    const SectorClass fast = ClassifySectors(bytes.data(), bytes.size(), 0, mode);
    image.Aim(0, flags & 1, (flags >> 1) & 1);
    const SectorClass walk = ClassifySectors(bytes.data(), bytes.size(), 0, mode | kClassifyByWalk);
    if (fast.sector != walk.sector || fast.metadata != walk.metadata ||
        fast.match.row != walk.match.row || fast.match.answer != walk.match.answer)
      __builtin_trap();
    if (fast.sector < 0 || static_cast<size_t>(fast.sector) > bytes.size() / 512) __builtin_trap();
  }
  return 0;
}
