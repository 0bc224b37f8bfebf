// The NTFS volumes of the source besides the one the scan starts at. A whole disk starts with
// its partition table, not a volume: a record that no known $MFT holds belongs to the volume it
// lies in, found through the table (read as the device list reads it) or through the boot
// sector the sweep meets before the volume's records.
#include <algorithm>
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

bool CProfessionalNtfsRecovery::ParseVolumeBoot(const uint8_t* bytes, uint32_t size,
                                                NtfsBootSector* out) const {
  return ParseNtfsBootSector(bytes, size, out) && out->ClusterBytes() >= sectorBytes_ &&
         out->ClusterBytes() % sectorBytes_ == 0;
}

// The boot sector at `volumeStart`, when it is NTFS with clusters of whole sectors.
bool CProfessionalNtfsRecovery::ReadVolumeBoot(uint64_t volumeStart, NtfsBootSector* out) {
  std::vector<uint8_t> boot(std::max<uint32_t>(512, sectorBytes_));
  uint32_t got = 0;
  ReadSourceBytes(volumeStart, static_cast<uint32_t>(boot.size()), boot.data(), &got);
  return ParseVolumeBoot(boot.data(), got, out);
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

// The volume the scan starts at is placed as before, through partitionStart_.
void CProfessionalNtfsRecovery::NoteVolume(uint64_t start, const KnownVolume& volume) {
  if (start == partitionStart_) return;
  volumes_.emplace(start, volume);  // one already known stays
}

void CProfessionalNtfsRecovery::NoteBootVolume(uint64_t start, const NtfsBootSector& boot) {
  KnownVolume volume;
  volume.clusterBytes = static_cast<uint32_t>(boot.ClusterBytes());
  volume.clusters = boot.TotalClusters();
  NoteVolume(start, volume);
}

// Every partition of a whole disk's table (as the device list reads it) that holds an NTFS
// volume, or is marked NTFS and lost its boot sector: its records lie in it.
void CProfessionalNtfsRecovery::NotePartitionVolumes() {
  const PartitionTable table = TableOf(disk_.device, imageSource_);
  for (const BlockPartition& p : table.partitions) {
    const uint64_t start = p.startBytes / sectorBytes_;
    KnownVolume volume;
    volume.sectors = p.lengthBytes / sectorBytes_;
    NtfsBootSector boot;
    if (ReadVolumeBoot(start, &boot)) {
      volume.clusterBytes = static_cast<uint32_t>(boot.ClusterBytes());
      NoteVolume(start, volume);
      AddMftOfVolume(start, boot);
    } else if (p.typeByte == kNtfsPartitionType) {
      NoteVolume(start, volume);
    }
  }
}

// A boot sector met by the sweep opens a volume when the $MFT or its mirror that it names
// begins there with the $MFT's own record: not so for a volume's backup boot sector at its end,
// nor for a stray copy.
void CProfessionalNtfsRecovery::NoteSweptBootSector(const uint8_t* sector, uint32_t sectorBytes,
                                                    uint64_t absolute) {
  NtfsBootSector boot;
  if (!ParseVolumeBoot(sector, sectorBytes, &boot)) return;
  const uint64_t perCluster = boot.ClusterBytes() / sectorBytes_;
  const uint32_t recordBytes = GeometryForVolume(boot, sectorBytes_).RecordBytes();
  bool named = false;
  for (uint64_t lcn : {boot.mftLcn, boot.mftMirrorLcn}) {
    uint64_t at = 0;
    if (!__builtin_mul_overflow(lcn, perCluster, &at) &&
        !__builtin_add_overflow(at, absolute, &at))
      named = named || HoldsMftRecord(at, recordBytes);
  }
  if (!named) return;
  NoteBootVolume(absolute, boot);
  AddMftOfVolume(absolute, boot);
}

bool CProfessionalNtfsRecovery::HoldsMftRecord(uint64_t sector, uint32_t recordBytes) {
  std::vector<uint8_t> record;
  FileRecordHeader header;
  return ReadRecordAt(sector, recordBytes, &record) == 0 &&
         ParseFileRecordHeader(record.data(), record.size(), &header) && header.hasRecordNumber &&
         header.recordNumber == kNtfsRecordMft;
}

// The nearest known volume that starts at or before the sector.
bool CProfessionalNtfsRecovery::PlaceInVolume(uint64_t sector, Placement* placement) const {
  auto it = volumes_.upper_bound(sector);
  if (it == volumes_.begin()) return false;
  --it;
  const KnownVolume& volume = it->second;
  placement->volumeStart = it->first;
  placement->inVolume = volume.clusterBytes != 0;
  placement->clusterBytes = placement->inVolume ? volume.clusterBytes : defaultClusterBytes_;
  placement->volumeClusters =
      volume.sectors != 0 ? volume.sectors * sectorBytes_ / placement->clusterBytes : volume.clusters;
  return true;
}
