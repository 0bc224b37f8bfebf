#include "engine/factories/file_systems.h"

#include "engine/ext/fast_ext_recovery.h"
#include "engine/fat/fast_fat_recovery.h"
#include "engine/fat/professional_fat_recovery.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/ntfs/professional_ntfs_recovery.h"
#include "engine/structures/fat_structures.h"
#include "engine/structures/ntfs_structures.h"

namespace {

template <class Engine>
std::unique_ptr<IFileRecoveryParse> MakeQuick() {
  return std::make_unique<Engine>();
}

template <class Part>
std::unique_ptr<CDeepScanPart> MakePart() {
  return std::make_unique<Part>();
}

bool IsFat(const uint8_t* head) { return IsFatBootSector(head); }
bool IsNtfs(const uint8_t* head) { return IsNtfsBootSector(head); }
bool IsExt(const uint8_t* head) { return IsExtSuperblock(head + 1024); }

// The FATs: the quick list follows their chains.
bool FatTables(const uint8_t* head, size_t length, ByteRange* range) {
  FatLayout fat;
  if (!ParseFatLayout(head, length, &fat)) return false;
  const uint64_t bps = fat.bytesPerSector;
  *range = {uint64_t{fat.reservedSectors} * bps, uint64_t{fat.numberOfFats} * fat.fatSectors * bps};
  return true;
}

// The MFT, from its start: the quick list reads its records.
bool NtfsTables(const uint8_t* head, size_t length, ByteRange* range) {
  NtfsBootSector ntfs;
  if (!ParseNtfsBootSector(head, length, &ntfs)) return false;
  *range = {ntfs.mftLcn * ntfs.ClusterBytes(), UINT64_MAX};
  return true;
}

// The deep parts' turns: a FILE record's test is the narrowest, then FAT's directory sectors
// (carving, which takes whatever is left, comes last). The rows' order is also the order in
// which the deep parts' records are listed.
constexpr FileSystemRow kFileSystems[] = {
    {RecognizedFileSystem::kFat, IsFat, MakeQuick<CFastFatRecovery>, kEngineQuickFat,
     kEngineDeepFat, 1, MakePart<CProfessionalFatRecovery>, FatTables},
    {RecognizedFileSystem::kNtfs, IsNtfs, MakeQuick<CFastNtfsRecovery>, kEngineQuickNtfs,
     kEngineDeepNtfs, 0, MakePart<CProfessionalNtfsRecovery>, NtfsTables},
    {RecognizedFileSystem::kExt, IsExt, MakeQuick<CFastExtRecovery>, kNoEngineKind,
     kNoEngineKind, 0, nullptr, nullptr},
};

}  // namespace

std::span<const FileSystemRow> FileSystems() { return kFileSystems; }

const FileSystemRow* RecognizedFileSystemRow(const uint8_t* head, size_t length) {
  if (head == nullptr || length < kRecognitionBytes) return nullptr;
  for (const FileSystemRow& row : kFileSystems) {
    if (row.recognises(head)) return &row;
  }
  return nullptr;
}

RecognizedFileSystem RecognizeFileSystem(const uint8_t* head, size_t length) {
  const FileSystemRow* row = RecognizedFileSystemRow(head, length);
  return row ? row->kind : RecognizedFileSystem::kUnknown;
}
