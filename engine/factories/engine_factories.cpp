#include "engine/factories/engine_factories.h"

#include <vector>

#include "engine/carving/file_type_recovery.h"
#include "engine/core/file_system_recognition.h"
#include "engine/deep/deep_scan_parts.h"
#include "engine/deep/professional_recovery.h"
#include "engine/ext/fast_ext_recovery.h"
#include "engine/fat/fast_fat_recovery.h"
#include "engine/fat/professional_fat_recovery.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/ntfs/professional_ntfs_recovery.h"
#include "platform/volume_cache.h"

namespace {

// The quick engine that opens each recognised file system; the deep scan opens any partition,
// whatever it holds.
struct QuickEngineMaker {
  RecognizedFileSystem kind;
  uint32_t recordKind;  // of the records it writes
  std::unique_ptr<IFileRecoveryParse> (*make)();
};

template <class Engine>
std::unique_ptr<IFileRecoveryParse> Make() {
  return std::make_unique<Engine>();
}

constexpr QuickEngineMaker kQuickEngines[] = {
    {RecognizedFileSystem::kNtfs, kEngineQuickNtfs, Make<CFastNtfsRecovery>},
    {RecognizedFileSystem::kFat, kEngineQuickFat, Make<CFastFatRecovery>},
    {RecognizedFileSystem::kExt, kNoEngineKind, Make<CFastExtRecovery>},
};

template <class Part>
std::unique_ptr<CDeepScanPart> MakePart() {
  return std::make_unique<Part>();
}

// The deep scan's parts, in the order their records are listed. The sweep offers a sector to
// them by turn: a FILE record's test is the narrowest, then FAT's directory sectors, and
// carving takes whatever is left.
constexpr DeepScanPartRow kDeepParts[] = {
    {RecognizedFileSystem::kFat, kEngineDeepFat, 1, MakePart<CProfessionalFatRecovery>},
    {RecognizedFileSystem::kNtfs, kEngineDeepNtfs, 0, MakePart<CProfessionalNtfsRecovery>},
    {RecognizedFileSystem::kUnknown, kEngineCarving, 2, MakePart<CFileTypeRecovery>},
};

std::unique_ptr<IFileRecoveryParse> CreateByKind(RecognizedFileSystem kind, int32_t scanMode) {
  if (scanMode != kScanModeQuick) return std::make_unique<CProfessionalRecovery>(DeepParts());
  for (const QuickEngineMaker& maker : kQuickEngines) {
    if (maker.kind == kind) return maker.make();
  }
  return nullptr;
}

int32_t ReadHead(const DeviceFile& device, uint64_t offset, std::vector<uint8_t>* head) {
  head->assign(kRecognitionBytes, 0);
  size_t got = 0;
  const int32_t rc = device.ReadAt(offset, head->data(), head->size(), &got);
  if (rc != 0) return rc;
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
  int32_t rc = ReadHead(*source.device, offset, &head);
  auto engine = rc == 0 ? CreateByKind(RecognizeFileSystem(head.data(), head.size()), scanMode)
                        : nullptr;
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
  for (const QuickEngineMaker& maker : kQuickEngines) {
    if (maker.recordKind != kNoEngineKind)
      parts.quickKinds.push_back({maker.kind, maker.recordKind});
  }
  parts.parts.assign(std::begin(kDeepParts), std::end(kDeepParts));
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
  const int32_t rc = device.OpenPath(imagePath);
  if (rc != 0) {
    if (error) *error = rc;
    return nullptr;
  }
  SharedSource source = ImageFileSource(imagePath, driveLetter);
  source.device = &device;
  return OpenEngineOn(source, 0, scanMode, error);
}
