// A whole FAT12/16/32 volume through the quick FAT engine: scanned, listed and recovered.
#include "engine/fat/fast_fat_recovery.h"
#include "fuzz_whole_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzWholeImage<CFastFatRecovery>(data, size);
}
