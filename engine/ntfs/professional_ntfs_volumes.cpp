// The NTFS volumes of the source besides the one the scan starts at. A whole disk starts with
// its partition table, not a volume: a record that no known $MFT holds belongs to the volume it
// lies in, found through the table (read as the device list reads it) or through the boot
// sector the sweep meets before the volume's records.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ntfs/professional_ntfs_recovery.h"
#include "platform/block_devices.h"

namespace {

// The MBR type of NTFS (and of the GPT basic data type).
constexpr uint8_t kNtfsPartitionType = 0x07;
// An image does not say its sector size: a GPT made on a 4096-byte disk is found only there.
constexpr uint32_t kImageSectorSizes[] = {512, 4096};

PartitionTable TableOf(const DeviceFile& device, bool image) {
  PartitionTable table;
  if (!image) {
    ReadPartitionTable(device, 0, &table);
    return table;
  }
  for (uint32_t sectorSize : kImageSectorSizes) {
    if (ReadPartitionTable(device, sectorSize, &table) == 0 && table.present) return table;
  }
  return PartitionTable{};
}

}  // namespace

// The boot sector at `volumeStart`, when it is NTFS with clusters of whole sectors.
bool CProfessionalNtfsRecovery::ReadVolumeBoot(uint64_t volumeStart, NtfsBootSector* out) {
  std::vector<uint8_t> boot(std::max<uint32_t>(512, sectorBytes_));
  uint32_t got = 0;
  ReadSourceBytes(volumeStart, static_cast<uint32_t>(boot.size()), boot.data(), &got);
  return ParseNtfsBootSector(boot.data(), got, out) && out->ClusterBytes() >= sectorBytes_ &&
         out->ClusterBytes() % sectorBytes_ == 0;
}

// Enters the $MFT that the volume's boot sector names, when its first record is there.
void CProfessionalNtfsRecovery::AddMftOfVolume(uint64_t volumeStart, const NtfsBootSector& boot) {
  const RecordGeometry geometry = GeometryForVolume(boot, sectorBytes_);
  uint64_t mftSector = 0;
  if (__builtin_mul_overflow(boot.mftLcn, boot.ClusterBytes() / sectorBytes_, &mftSector) ||
      __builtin_add_overflow(mftSector, volumeStart, &mftSector))
    return;
  std::vector<uint8_t> record;
  if (ReadRecordAt(mftSector, geometry.RecordBytes(), &record) != 0) return;
  if (!HasFileMagic(record.data(), record.size())) return;
  ApplyUpdateSequence(record.data(), record.size(), geometry);
  AddKnownMft(mftSector, record.data(), record.size(), &boot);
}

// The volume's length in our sectors, its backup boot sector (after the counted ones) included;
// 0 when it does not fit in 64 bits.
uint64_t CProfessionalNtfsRecovery::VolumeSectors(const NtfsBootSector& boot) const {
  uint64_t bytes = 0;
  if (__builtin_add_overflow(boot.totalSectors, 1, &bytes) ||
      __builtin_mul_overflow(bytes, boot.bytesPerSector, &bytes))
    return 0;
  return bytes / sectorBytes_;
}

// The volume the scan starts at is placed as before, through partitionStart_.
void CProfessionalNtfsRecovery::NoteVolume(uint64_t start, uint64_t sectors,
                                           uint32_t clusterBytes) {
  if (start == partitionStart_ || sectors == 0 || clusterBytes % sectorBytes_ != 0) return;
  volumes_.emplace(start, KnownVolume{sectors, clusterBytes});  // one already known stays
}

void CProfessionalNtfsRecovery::NotePartitionVolumes() {
  const PartitionTable table = TableOf(disk_.device, imageSource_);
  for (const BlockPartition& p : table.partitions) {
    if (p.container || p.startBytes % sectorBytes_ != 0) continue;
    const uint64_t start = p.startBytes / sectorBytes_;
    const uint64_t sectors = p.lengthBytes / sectorBytes_;
    if (start >= disk_.totalSectors) continue;
    NtfsBootSector boot;
    if (ReadVolumeBoot(start, &boot)) {
      NoteVolume(start, sectors, static_cast<uint32_t>(boot.ClusterBytes()));
      AddMftOfVolume(start, boot);
    } else if (p.typeByte == kNtfsPartitionType) {
      // An NTFS partition that lost its boot sector: its records still lie in it.
      NoteVolume(start, sectors, 0);
    }
  }
}

bool CProfessionalNtfsRecovery::StartsWithFileRecord(uint64_t sector) {
  std::vector<uint8_t> bytes(sectorBytes_);
  uint32_t got = 0;
  return ReadSourceBytes(sector, sectorBytes_, bytes.data(), &got) == 0 && got == sectorBytes_ &&
         HasFileMagic(bytes.data(), bytes.size());
}

// A boot sector met by the sweep opens a volume when the $MFT or its mirror that it names is
// there (a volume's backup boot sector, at its end, names clusters past it).
void CProfessionalNtfsRecovery::NoteSweptBootSector(const uint8_t* sector, uint32_t sectorBytes,
                                                    uint64_t absolute) {
  if (sectorBytes < 512 || std::memcmp(sector + 3, "NTFS    ", 8) != 0) return;
  if (absolute == partitionStart_ || volumes_.count(absolute) != 0) return;
  NtfsBootSector boot;
  if (!ParseNtfsBootSector(sector, sectorBytes, &boot) || boot.ClusterBytes() < sectorBytes_ ||
      boot.ClusterBytes() % sectorBytes_ != 0)
    return;
  const uint64_t perCluster = boot.ClusterBytes() / sectorBytes_;
  bool named = false;
  for (uint64_t lcn : {boot.mftLcn, boot.mftMirrorLcn}) {
    uint64_t at = 0;
    if (lcn != 0 && !__builtin_mul_overflow(lcn, perCluster, &at) &&
        !__builtin_add_overflow(at, absolute, &at) && at < disk_.totalSectors)
      named = named || StartsWithFileRecord(at);
  }
  if (!named) return;
  NoteVolume(absolute, VolumeSectors(boot), static_cast<uint32_t>(boot.ClusterBytes()));
  AddMftOfVolume(absolute, boot);
}

// The nearest known volume that starts at or before the sector and holds it.
bool CProfessionalNtfsRecovery::PlaceInVolume(uint64_t sector, Placement* placement) const {
  for (auto it = volumes_.upper_bound(sector); it != volumes_.begin();) {
    --it;
    const auto& [start, volume] = *it;
    if (sector - start >= volume.sectors) continue;
    placement->volumeStart = start;
    placement->inVolume = volume.clusterBytes != 0;
    placement->clusterBytes = placement->inVolume ? volume.clusterBytes : defaultClusterBytes_;
    placement->volumeClusters = volume.sectors * sectorBytes_ / placement->clusterBytes;
    return true;
  }
  return false;
}
