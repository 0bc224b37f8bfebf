// Boot sectors of any content: recognition and layout must stay inside the 512 bytes and give
// a layout whose parts lie inside the volume.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/structures/fat_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> boot(kFatBootSectorBytes, 0);
  std::memcpy(boot.data(), data, size < boot.size() ? size : boot.size());
  (void)IsBitLockerBootSector(boot.data());
  (void)IsFat1216BootSector(boot.data());
  (void)IsFat32BootSector(boot.data());
  const bool fat = IsFatBootSector(boot.data());
  FatLayout layout;
  if (ParseFatLayout(boot.data(), boot.size(), &layout)) {
    if (!fat || layout.clusterCount == 0 || layout.dataStartSector >= layout.totalSectors)
      __builtin_trap();
    const uint64_t end = layout.dataStartSector +
                         static_cast<uint64_t>(layout.clusterCount) * layout.sectorsPerCluster;
    if (end > layout.totalSectors) __builtin_trap();
    if (layout.kind == FatKind::kFat32 &&
        (layout.rootCluster < 2 || layout.rootCluster > layout.clusterCount + 1))
      __builtin_trap();
  }
  return 0;
}
