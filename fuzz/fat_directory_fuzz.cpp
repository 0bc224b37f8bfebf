// Directory sectors of any content and length: the entry and region checks read only the
// bytes they are given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/structures/fat_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so that any read past the region is caught.
  std::vector<uint8_t> region(data, data + size);
  (void)IsPlausibleDirCluster(region.data(), region.size());
  for (size_t off = 0; off + kFatDirEntryBytes <= region.size(); off += kFatDirEntryBytes) {
    const bool nextReadable = off + 2 * kFatDirEntryBytes <= region.size();
    (void)IsPlausibleDirEntry(region.data() + off, nextReadable);
    if (nextReadable) (void)IsDotDirPair(region.data() + off);
    (void)LfnChecksum(region.data() + off);
    (void)IsInvalidShortName(region.data() + off);
    uint64_t ft = 0;
    (void)FatCreateTimeToFileTime(region.data() + off, &ft);
  }
  return 0;
}
