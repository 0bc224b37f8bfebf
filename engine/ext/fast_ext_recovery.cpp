/*
 * Opens a stretch of a disk, a whole image or a device that is already open, and keeps the handle
 * with its sector range.
 */
#include "engine/ext/fast_ext_recovery.h"

int32_t CFastExtRecovery::OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                                   uint16_t /*driveLetter*/) {
  const int32_t rc = disk_.device.OpenPhysicalDrive(diskIndex);
  if (rc != 0) return rc;
  startSector_ = startSector;
  sectorCount_ = sectorCount;
  return 0;
}

int32_t CFastExtRecovery::OpenImage(const std::string& imagePath, uint16_t /*driveLetter*/) {
  const int32_t rc = OpenImageFile(&disk_, imagePath);
  if (rc != 0) return rc;
  startSector_ = 0;
  sectorCount_ = disk_.totalSectors;
  return 0;
}

int32_t CFastExtRecovery::OpenShared(const SharedSource& source) {
  // Without a device to share, the base class takes over the open.
  if (source.device == nullptr) return CRecoveryEngineStubs::OpenShared(source);
  const bool image = !source.imagePath.empty();
  const int32_t rc = image ? ShareImageFile(&disk_, *source.device)
                           : disk_.device.OpenSameAs(*source.device);
  if (rc != 0) return rc;
  // An image is taken whole: the source's own start and count are used only for a disk.
  startSector_ = image ? 0 : source.startSector;
  sectorCount_ = image ? disk_.totalSectors : source.sectorCount;
  return 0;
}

CFastExtRecovery::~CFastExtRecovery() { CloseDisk(&disk_); }
