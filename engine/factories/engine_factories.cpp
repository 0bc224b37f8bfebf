#include "engine/factories/engine_factories.h"

#include <algorithm>
#include <vector>

#include "engine/carving/file_type_recovery.h"
#include "engine/core/file_system_recognition.h"
#include "engine/core/salvaging_read.h"
#include "engine/deep/deep_scan_parts.h"
#include "engine/deep/professional_recovery.h"
#include "engine/factories/file_systems.h"
#include "platform/volume_cache.h"

namespace {

// The parts of the sweep that find files by their content, whatever the file system; they come
// after the file systems' deep parts, in the sweep and in the lists.
constexpr DeepScanPartRow kContentParts[] = {
    {RecognizedFileSystem::kUnknown, kEngineCarving, 2,
     [] { return std::unique_ptr<CDeepScanPart>(std::make_unique<CFileTypeRecovery>()); }},
};

// The deep scan opens any partition, whatever it holds; the quick scan only a recognised one.
std::unique_ptr<IFileRecoveryParse> CreateFor(const FileSystemRow* fileSystem, int32_t scanMode) {
  if (scanMode != kScanModeQuick) return std::make_unique<CProfessionalRecovery>(DeepParts());
  return fileSystem ? fileSystem->makeQuickEngine() : nullptr;
}

bool FindListStructures(const uint8_t* head, size_t length, ByteRange* range) {
  const FileSystemRow* row = RecognizedFileSystemRow(head, length);
  return row != nullptr && row->listStructures != nullptr && row->listStructures(head, length, range);
}

// A head whose read failed, read again (in 512-byte sectors, one by one where they fail): an
// intermittent error must not make the file system unknown. Sectors that still fail are zeros;
// only a first sector that cannot be read fails the head.
int32_t ReadHeadAgain(const DeviceFile& device, uint64_t offset, uint64_t length,
                      std::vector<uint8_t>* head, int32_t firstFailure) {
  constexpr int32_t kUnit = 512;
  if (firstFailure == winerr::kNotReady || offset % kUnit != 0) return firstFailure;  // gone
  DiskHandle disk;
  if (ShareImageFile(&disk, device) != 0) return firstFailure;
  const uint64_t start = offset / kUnit;
  if (start >= disk.totalSectors) return firstFailure;
  const uint64_t sectors = std::min<uint64_t>(head->size() / kUnit, disk.totalSectors - start);
  std::vector<uint8_t> readable;
  const SalvagedRead read = ReadSectorsSalvaging(&disk, head->data(), start, static_cast<int32_t>(sectors),
                                                 kUnit, 1, &readable);
  // An NTFS volume keeps a copy of its boot sector in its last sector.
  if ((readable.empty() || !readable[0]) &&
      (read.deviceGone || !ReadNtfsBackupBootSector(&disk, start, std::min(length, (disk.totalSectors - start) * kUnit) / kUnit,
                                                    kUnit, head)))
    return firstFailure;  // the system's own word for it
  return sectors * kUnit == head->size() ? winerr::kSuccess : winerr::kHandleEof;
}

// The first 16 KiB of the partition of `length` bytes (UINT64_MAX: to the source's end) at
// `offset`.
int32_t ReadHead(const DeviceFile& device, uint64_t offset, uint64_t length, std::vector<uint8_t>* head) {
  head->assign(kRecognitionBytes, 0);
  size_t got = 0;
  const int32_t rc = device.ReadAt(offset, head->data(), head->size(), &got);
  if (rc != 0) return ReadHeadAgain(device, offset, length, head, rc);
  return got == head->size() ? winerr::kSuccess : winerr::kHandleEof;
}

// Where a partition of the disk begins, in bytes; false when that overflows.
bool PartitionOffset(const DeviceFile& device, uint64_t startSector, uint64_t* offset) {
  return !__builtin_mul_overflow(startSector, static_cast<uint64_t>(device.SectorSize()), offset);
}

// The engine of the file system whose first 16 KiB lie at `offset` of the open source.device,
// opened on that device; null with the reason otherwise.
std::unique_ptr<IFileRecoveryParse> OpenEngineOn(const SharedSource& source, uint64_t offset,
                                                 int32_t scanMode, int32_t* error) {
  std::vector<uint8_t> head;
  uint64_t length = UINT64_MAX;
  if (source.imagePath.empty() &&
      __builtin_mul_overflow(source.sectorCount, static_cast<uint64_t>(source.device->SectorSize()), &length))
    length = UINT64_MAX;
  int32_t rc = ReadHead(*source.device, offset, length, &head);
  // Deep scans are for damaged disks: a head with bad sectors in it names no file system, and
  // the sweep reads around them. A source that ends before 16 KiB is no partition.
  if (rc != 0 && rc != winerr::kHandleEof && scanMode != kScanModeQuick) {
    head.clear();
    rc = winerr::kSuccess;
  }
  auto engine =
      rc == 0 ? CreateFor(RecognizedFileSystemRow(head.data(), head.size()), scanMode) : nullptr;
  if (rc == 0) rc = engine ? engine->OpenShared(source) : winerr::kUnrecognizedVolume;
  if (rc != 0) engine.reset();
  if (error) *error = rc;
  return engine;
}

// The quick engine of a source that the deep scan has open.
std::unique_ptr<IFileRecoveryParse> OpenQuickEngine(const SharedSource& source) {
  uint64_t offset = 0;
  if (source.device == nullptr ||
      (source.imagePath.empty() && !PartitionOffset(*source.device, source.startSector, &offset)))
    return nullptr;
  return OpenEngineOn(source, offset, kScanModeQuick, nullptr);
}

}  // namespace

DeepScanParts DeepParts() {
  DeepScanParts parts;
  parts.openQuickEngine = OpenQuickEngine;
  parts.listStructures = FindListStructures;
  for (const FileSystemRow& row : FileSystems()) {
    if (row.quickRecordKind != kNoEngineKind) parts.quickKinds.push_back({row.kind, row.quickRecordKind});
    if (row.makeDeepPart != nullptr)
      parts.parts.push_back({row.kind, row.deepRecordKind, row.deepSweepTurn, row.makeDeepPart});
  }
  parts.parts.insert(parts.parts.end(), std::begin(kContentParts), std::end(kContentParts));
  return parts;
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(int32_t diskIndex, uint64_t startSector,
                                                        uint64_t sectorCount, uint16_t driveLetter,
                                                        int32_t scanMode, int32_t* error) {
  auto fail = [error](int32_t rc) {
    if (error) *error = rc;
    return nullptr;
  };
  DeviceFile device;
  int32_t rc = device.OpenPhysicalDrive(diskIndex);
  if (rc != 0) return fail(rc);
  uint64_t offset = 0;
  if (!PartitionOffset(device, startSector, &offset)) return fail(winerr::kInvalidParameter);
  // What a mounted file system just wrote must be visible to the raw reads that follow.
  FlushVolumeCaches(device, offset, sectorCount * static_cast<uint64_t>(device.SectorSize()));
  SharedSource source = DiskSource(diskIndex, startSector, sectorCount, driveLetter);
  source.device = &device;
  return OpenEngineOn(source, offset, scanMode, error);
}

std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::string& imagePath,
                                                         uint16_t driveLetter, int32_t scanMode,
                                                         int32_t* error) {
  DeviceFile device;
  const int32_t rc = device.OpenImageFile(imagePath);
  if (rc != 0) {
    if (error) *error = rc;
    return nullptr;
  }
  SharedSource source = ImageFileSource(imagePath, driveLetter);
  source.device = &device;
  return OpenEngineOn(source, 0, scanMode, error);
}
