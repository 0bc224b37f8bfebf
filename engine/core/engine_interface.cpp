/*
 * Counts path separators and packs the arguments of OpenDisk or OpenImage into a SharedSource; a
 * disk source leaves imagePath empty, which is how OpenShared tells the two apart.
 */
#include "engine/core/engine_interface.h"

uint32_t CountPathSeparators(const std::string& path) {
  uint32_t n = 0;
  // Written as i + 1 so that an empty path cannot wrap the bound.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == '/') ++n;
  }
  return n;
}

SharedSource DiskSource(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                        uint16_t driveLetter) {
  SharedSource source;
  source.diskIndex = diskIndex;
  source.startSector = startSector;
  source.sectorCount = sectorCount;
  source.driveLetter = driveLetter;
  return source;
}

SharedSource ImageFileSource(const std::string& imagePath, uint16_t driveLetter) {
  SharedSource source;
  source.imagePath = imagePath;
  source.driveLetter = driveLetter;
  return source;
}
