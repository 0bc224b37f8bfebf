// A whole NTFS volume through the quick NTFS engine: scanned, listed and recovered.
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "fuzz_whole_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzWholeImage<CFastNtfsRecovery>(data, size);
}
