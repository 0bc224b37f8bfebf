/*
 * Picks the recovery engine for a disk range or an image file and opens it on that source. Both
 * entry points open the device for a short look, read the first bytes, have the file system
 * recognised and pass the result with the scan mode to CreateByKind. A null result means that the
 * source could not be read or that no engine fits it.
 */
#include "engine/core/engine_factories.h"

#include <vector>

#include "engine/ext/fast_ext_recovery.h"
#include "engine/fat/fast_fat_recovery.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/core/file_system_recognition.h"
#include "engine/deep/professional_recovery.h"
#include "platform/volume_cache.h"

namespace {

std::unique_ptr<IFileRecoveryParse> CreateByKind(RecognizedFileSystem kind, int32_t scanMode) {
  // Outside quick mode the file system does not matter, so an unrecognised one still gets an
  // engine. In quick mode it gives null.
  if (scanMode != kScanModeQuick) return std::make_unique<CProfessionalRecovery>();
  switch (kind) {
    case RecognizedFileSystem::kNtfs: return std::make_unique<CFastNtfsRecovery>();
    case RecognizedFileSystem::kFat: return std::make_unique<CFastFatRecovery>();
    case RecognizedFileSystem::kExt: return std::make_unique<CFastExtRecovery>();
    case RecognizedFileSystem::kUnknown: break;
  }
  return nullptr;
}

bool ReadHead(const DeviceFile& device, uint64_t offset, std::vector<uint8_t>* head) {
  head->assign(kRecognitionBytes, 0);
  size_t got = 0;
  // A short read counts as a failure, so recognition never judges a partly filled head.
  return device.ReadAt(offset, head->data(), head->size(), &got) == 0 && got == head->size();
}

}  // namespace

std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(int32_t diskIndex, uint64_t startSector,
                                                        uint64_t sectorCount, uint16_t driveLetter,
                                                        int32_t scanMode) {
  DeviceFile device;
  if (device.OpenPhysicalDrive(diskIndex) != 0) return nullptr;
  // 512 stays in use when the geometry cannot be read or reports zero.
  int32_t sectorSize = 512;
  DiskGeometry geometry;
  if (device.GetGeometry(&geometry) == 0 && geometry.bytesPerSector != 0)
    sectorSize = static_cast<int32_t>(geometry.bytesPerSector);
  uint64_t offset = 0;
  // A start sector whose byte offset does not fit 64 bits is refused; a wrapped offset would have
  // probed the wrong place.
  if (__builtin_mul_overflow(startSector, static_cast<uint64_t>(sectorSize), &offset)) return nullptr;
  // What a mounted file system just wrote must be visible to the raw reads that follow.
  FlushVolumeCaches(device, offset, sectorCount * static_cast<uint64_t>(sectorSize));
  std::vector<uint8_t> head;
  if (!ReadHead(device, offset, &head)) return nullptr;
  auto engine = CreateByKind(RecognizeFileSystem(head.data(), head.size()), scanMode);
  // The engine gets the index and range, not the device opened here.
  if (engine) engine->OpenDisk(diskIndex, startSector, sectorCount, driveLetter);
  return engine;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::string& imagePath,
                                                         uint16_t driveLetter, int32_t scanMode) {
  DeviceFile device;
  if (device.OpenPath(imagePath) != 0) return nullptr;
  std::vector<uint8_t> head;
  if (!ReadHead(device, 0, &head)) return nullptr;
  auto engine = CreateByKind(RecognizeFileSystem(head.data(), head.size()), scanMode);
  if (engine) engine->OpenImage(imagePath, driveLetter);
  return engine;
}
