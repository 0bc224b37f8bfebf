/*
 * Builds the list of what lies on each disk: partitions, file systems that fill a bare disk, and
 * larger unallocated stretches. The records sit in disks_ by disk number, and callers take them
 * one by one through a cursor or all at once. A refresh reads the mount table and each disk's
 * volumes, gives drive letters, sorts by start, adds the gaps, sorts again and numbers the
 * records. Starts and lengths are bytes until the gap step turns them into sectors, so the order
 * of these steps matters; the total, free and used sizes stay in bytes. A disk that fails to open
 * is noted in problems_ and described from sysfs instead.
 */
#include "engine/devices/device_list.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/block_devices.h"
#include "platform/device_file.h"
#include "platform/disk_registry.h"
#include "platform/mount_table.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"

namespace {
constexpr uint8_t kTypeFat32 = 0x0B;
constexpr uint8_t kTypeFat = 0x06;
constexpr uint32_t kDefaultSectorsPerTrack = 63;
constexpr uint32_t kDefaultCylinderSectors = 255 * 63;

// Only these three names change the type; with another name the record keeps the type it had, so
// callers set partitionType before this call.
void SetFileSystem(PartitionRecord* r, const std::string& name, const std::string& label) {
  CopyToCharField(r->fileSystemName, sizeof(r->fileSystemName), name);
  CopyToCharField(r->volumeLabel, sizeof(r->volumeLabel), label);
  if (name == "NTFS") r->partitionType = kNtfsPartitionType;
  else if (name == "FAT32") r->partitionType = kTypeFat32;
  else if (name == "FAT") r->partitionType = kTypeFat;
}

// The free space of a mounted volume, or the partition's length when it is not mounted.
void SetVolumeSpace(PartitionRecord* r, const MountEntry* mount) {
  uint64_t total = 0, free = 0;
  if (mount != nullptr && QueryVolumeSpace(mount->mountPoint, &total, &free)) {
    r->totalBytes = total;
    // Free space is capped at the total so that the unsigned subtraction for usedBytes cannot
    // wrap.
    r->freeBytes = std::min(free, total);
  } else {
    // The length must already be set and still be in bytes here, since it becomes the volume's
    // size.
    r->totalBytes = r->length;
    r->freeBytes = 0;
  }
  r->usedBytes = r->totalBytes - r->freeBytes;
}

// Here start and sectors count sectors, while the sizes are bytes: 2048 sectors of 512 give
// 1048576 bytes, all free. The missing drive letter is filled in by NumberRecords.
PartitionRecord UnallocatedRecord(uint32_t disk, uint64_t start, uint64_t sectors,
                                  uint32_t bytesPerSector) {
  PartitionRecord r;
  r.driveLetter = kNoDriveLetter;
  r.partitionType = 0;
  r.diskNumber = disk;
  r.partitionNumber = 0;
  r.startOffset = start;
  r.length = sectors;
  r.totalBytes = r.freeBytes = sectors * bytesPerSector;
  r.usedBytes = 0;
  return r;
}

// The disk's geometry and its length in sectors, from the device, or from sysfs when the
// device cannot be opened. The length is the disk's bytes: a partial last cylinder is still
// the disk's, and a disk without a table may hold files there.
bool ReadDiskGeometry(const DiskEntry& disk, DiskGeometry* g, uint64_t* sectors) {
  DeviceFile device;
  uint64_t bytes = 0;
  if (device.OpenPhysicalDrive(disk.index) == 0 && device.GetGeometry(g) == 0 &&
      device.GetLength(&bytes) == 0) {
    g->bytesPerSector = UsableSectorSize(g->bytesPerSector);
    *sectors = bytes / g->bytesPerSector;
    return true;
  }
  uint32_t sectorSize = 0;
  // A size of 0 counts as failure, so a drive without a medium gets no geometry from here.
  if (disk.sysfsName.empty() || !SysfsDiskSize(disk.sysfsName, &bytes, &sectorSize) || bytes == 0)
    return false;
  *g = DiskGeometry{};
  // Sysfs gives only a size, so a nominal geometry of 255 tracks by 63 sectors stands in. For 1
  // GiB at 512 bytes a sector that is 1073741824 / 8225280 = 130 whole cylinders, while the sector
  // count stays at the full 2097152.
  g->bytesPerSector = sectorSize;
  g->tracksPerCylinder = 255;
  g->sectorsPerTrack = 63;
  g->mediaType = kMediaFixed;
  g->cylinders = bytes / (uint64_t{kDefaultCylinderSectors} * sectorSize);
  *sectors = bytes / sectorSize;
  return true;
}
}  // namespace

// The mounted flag is needed only until the drive letters are given; after that just the record is
// kept.
struct DeviceList::Volume {
  PartitionRecord record;
  bool mounted = false;
};

bool ComparePartitionStart(const PartitionRecord& a, const PartitionRecord& b) {
  return a.startOffset < b.startOffset;
}

// The sector size is a divisor in AddPhysicalDisks, so 0 is replaced by 512.
DeviceList::DeviceList(uint32_t bytesPerSector)
    : bytesPerSector_(bytesPerSector != 0 ? bytesPerSector : 512) {}

DeviceList::~DeviceList() { Clear(); }

void DeviceList::Clear() {
  disks_.clear();
  problems_.clear();
}

int32_t DeviceList::DiskError(uint32_t diskNumber) const {
  for (const auto& p : problems_) {
    if (p.diskNumber == diskNumber) return p.error;
  }
  return winerr::kSuccess;
}

uint32_t DeviceList::Refresh() { return Refresh(DiskRegistry::Instance().Disks()); }

// Returns 0 only when the mount table cannot be read, and the list is then empty. A disk that
// fails does not fail the refresh; DiskError tells about it.
uint32_t DeviceList::Refresh(const std::vector<DiskEntry>& disks) {
  cursorDisk_ = 0;
  cursorIndex_ = 0;
  Clear();
  if (QueryMountPoints(disks) == 0) return 0;
  // The search for gaps walks each list from front to back, so it needs this order; the gaps it
  // appends at the end are put in place by the second sort. Numbering comes last because it
  // follows the final order.
  SortPartitions();
  AddPhysicalDisks(disks);
  SortPartitions();
  NumberRecords();
  return 1;
}

uint32_t DeviceList::QueryMountPoints(const std::vector<DiskEntry>& disks) {
  std::vector<MountEntry> mounts;
  if (!ReadMountTable(&mounts)) return 0;
  std::map<uint32_t, std::vector<Volume>> volumes;
  for (const DiskEntry& disk : disks) {
    // A negative index would turn into a huge disk number in the casts below.
    if (disk.index < 0) continue;
    std::vector<Volume> found;
    ReadDiskVolumes(disk, mounts, &found);
    // A disk without volumes gets no entry, which is how AddPhysicalDisks later knows to list it
    // as one record.
    if (!found.empty()) volumes[static_cast<uint32_t>(disk.index)] = std::move(found);
  }
  QueryVolumeDriveLetters(&volumes);
  for (auto& [number, list] : volumes) {
    for (auto& v : list) disks_[number].push_back(v.record);
  }
  return 1;
}

void DeviceList::ReadDiskVolumes(const DiskEntry& disk, const std::vector<MountEntry>& mounts,
                                 std::vector<Volume>* volumes) {
  DeviceFile device;
  int32_t rc = device.OpenPhysicalDrive(disk.index);
  DiskGeometry geometry;
  if (rc == 0) rc = device.GetGeometry(&geometry);
  PartitionTable table;
  // Each step runs only when the one before succeeded, so rc holds the first error, and that is
  // the one recorded.
  if (rc == 0) rc = ReadPartitionTable(device, UsableSectorSize(geometry.bytesPerSector), &table);
  if (rc != 0) {
    problems_.push_back({static_cast<uint32_t>(disk.index), rc, disk.devicePath});
    ReadUnopenedDiskVolumes(disk, mounts, volumes);
    return;
  }

  const std::vector<BlockPartition> nodes =
      disk.sysfsName.empty() ? std::vector<BlockPartition>{} : SysfsPartitions(disk.sysfsName);
  if (!table.present) {
    // No partition table: a file system may still fill the whole disk.
    uint64_t length = 0;
    if (device.GetLength(&length) != 0 || length == 0) return;
    BlockPartition whole;
    whole.number = 0;
    whole.lengthBytes = length;
    whole.typeByte = kOtherPartitionType;
    if (!disk.registeredImage) {
      whole.devicePath = disk.devicePath;
      struct stat st {};
      // Only a block device's st_rdev identifies it among the mounts, so for other paths the
      // device number stays at its default.
      if (::stat(disk.devicePath.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        whole.deviceNumber = st.st_rdev;
    }
    Volume v;
    // The type was preset above rather than read from a table, so the file system's name decides
    // whether there is a volume here.
    if (ReadVolumeInfo(&v, whole, device, geometry.bytesPerSector, mounts) &&
        v.record.fileSystemName[0] != '\0')
      volumes->push_back(v);
    return;
  }
  for (BlockPartition p : table.partitions) {
    // An extended partition only holds the logical ones; it is no volume of its own.
    if (p.container) continue;
    // The table gives place and type, sysfs the device path and number, joined by partition
    // number. FindMountOf needs that device number to tell whether the partition is mounted.
    for (const auto& node : nodes) {
      if (node.number == p.number) {
        p.devicePath = node.devicePath;
        p.deviceNumber = node.deviceNumber;
      }
    }
    Volume v;
    if (ReadVolumeInfo(&v, p, device, geometry.bytesPerSector, mounts)) volumes->push_back(v);
  }
}

// A disk that cannot be opened (no permission, no medium): its partitions as sysfs lists them,
// with what their mounts tell.
void DeviceList::ReadUnopenedDiskVolumes(const DiskEntry& disk,
                                         const std::vector<MountEntry>& mounts,
                                         std::vector<Volume>* volumes) {
  if (disk.sysfsName.empty()) return;
  std::vector<BlockPartition> parts = SysfsPartitions(disk.sysfsName);
  if (parts.empty()) {
    // A file system on the bare disk is known only when it is mounted.
    BlockPartition whole;
    struct stat st {};
    uint64_t bytes = 0;
    if (::stat(disk.devicePath.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) ||
        FindMountOf(mounts, st.st_rdev) == nullptr ||
        !SysfsDiskSize(disk.sysfsName, &bytes, nullptr))
      return;
    whole.lengthBytes = bytes;
    whole.devicePath = disk.devicePath;
    whole.deviceNumber = st.st_rdev;
    parts.push_back(whole);
  }
  for (const BlockPartition& p : parts) {
    Volume v;
    PartitionRecord& r = v.record;
    r.partitionType = kOtherPartitionType;
    r.diskNumber = static_cast<uint32_t>(disk.index);
    r.partitionNumber = p.number;
    r.startOffset = p.startBytes;
    r.length = p.lengthBytes;
    CopyToCharField(r.rootPath, sizeof(r.rootPath), p.devicePath);
    const MountEntry* mount = FindMountOf(mounts, p.deviceNumber);
    if (mount != nullptr) {
      // Without reading the boot sector FAT32 and FAT cannot be told apart.
      const std::string name =
          mount->fsType == "vfat" ? mount->fsType : FileSystemDisplayName(mount->fsType, "");
      // "vfat" is none of the names SetFileSystem knows, so such a volume keeps
      // kOtherPartitionType.
      SetFileSystem(&r, name, "");
    }
    SetVolumeSpace(&r, mount);
    v.mounted = mount != nullptr;
    volumes->push_back(v);
  }
}

// The table's type goes in first and a recognised file system may replace it. An entry of type 0
// that probes as FAT32 becomes 0x0B and is kept; one of type 0 where nothing is recognised gives
// false, and the caller drops it.
bool DeviceList::ReadVolumeInfo(Volume* volume, const BlockPartition& partition,
                                const DeviceFile& device, uint32_t sectorSize,
                                const std::vector<MountEntry>& mounts) {
  PartitionRecord& r = volume->record;
  r = PartitionRecord{};
  r.startOffset = partition.startBytes;
  r.length = partition.lengthBytes;
  r.partitionType = partition.typeByte;
  FileSystemProbe probe;
  if (ProbeFileSystem(device, partition.startBytes, partition.lengthBytes, sectorSize, &probe))
    SetFileSystem(&r, probe.name, probe.label);
  r.partitionNumber = partition.number;
  CopyToCharField(r.rootPath, sizeof(r.rootPath), partition.devicePath);
  const MountEntry* mount = FindMountOf(mounts, partition.deviceNumber);
  SetVolumeSpace(&r, mount);
  volume->mounted = mount != nullptr;
  return r.partitionType != 0;
}

// Linux has no drive letters: mounted volumes take them from 'C' on, by disk number and then
// by start; the others keep none.
void DeviceList::QueryVolumeDriveLetters(std::map<uint32_t, std::vector<Volume>>* volumes) {
  char16_t next = u'C';
  for (auto& [number, list] : *volumes) {
    std::stable_sort(list.begin(), list.end(), [](const Volume& a, const Volume& b) {
      return a.record.startOffset < b.record.startOffset;
    });
    for (auto& v : list) {
      // ReadVolumeInfo leaves the disk number unset, so it is filled in here from the map's key.
      v.record.diskNumber = number;
      v.record.driveLetter = kNoDriveLetter;
      // A letter is used up only by a mounted volume: mounted, unmounted, mounted gives C, none,
      // D. Past Z the remaining volumes stay without one.
      if (v.mounted && next <= u'Z') v.record.driveLetter = next++;
    }
  }
}

void DeviceList::SortPartitions() {
  for (auto& [number, list] : disks_) {
    if (list.size() >= 2) std::sort(list.begin(), list.end(), ComparePartitionStart);
  }
}

// Works in two passes: disks that have volumes get their gaps, then disks without an entry get a
// single record. It must run once per refresh, as it converts starts and lengths in place.
void DeviceList::AddPhysicalDisks(const std::vector<DiskEntry>& all) {
  for (auto& [number, list] : disks_) {
    if (number == kUnknownNumber) continue;
    // The first track is not counted as free space, so the walk starts after it; pos is the sector
    // up to which the disk is accounted for.
    uint64_t pos = kDefaultSectorsPerTrack;
    uint64_t cylinderSectors = kDefaultCylinderSectors;
    uint64_t diskSectors = 0;
    bool geometryKnown = false;
    for (const auto& disk : all) {
      DiskGeometry g;
      uint64_t sectors = 0;
      if (disk.index >= 0 && static_cast<uint32_t>(disk.index) == number &&
          ReadDiskGeometry(disk, &g, &sectors)) {
        bytesPerSector_ = g.bytesPerSector;
        cylinderSectors = uint64_t{g.tracksPerCylinder} * g.sectorsPerTrack;
        pos = g.sectorsPerTrack;
        // The free space after the last partition runs to the disk's last sector, not to
        // its last whole cylinder: the partial cylinder may hold files too.
        diskSectors = sectors;
        geometryKnown = true;
      }
    }
    // Gaps are collected apart because adding to the list while looping over it would invalidate
    // the loop, and because they are already in sectors and must not be divided again.
    std::vector<PartitionRecord> gaps;
    for (auto& r : list) {
      // Bytes become sectors here: a start of 1048576 becomes 2048 at 512 bytes a sector.
      r.startOffset /= bytesPerSector_;
      r.length /= bytesPerSector_;
      // The first comparison keeps the unsigned subtraction from wrapping. Only a gap larger than
      // one cylinder is listed: with pos 63 and a cylinder of 16065, a start at 2048 leaves 1985
      // and is ignored, while one at 32768 leaves 32705 and is added.
      if (r.startOffset > pos && r.startOffset - pos > cylinderSectors)
        gaps.push_back(UnallocatedRecord(number, pos, r.startOffset - pos, bytesPerSector_));
      // A partition nested in an earlier one (a corrupt table) must not move the end back.
      const uint64_t end =
          r.length > UINT64_MAX - r.startOffset ? UINT64_MAX : r.startOffset + r.length;
      // An end that would overflow was capped at UINT64_MAX, and once pos is there no later gap
      // can be found on this disk.
      pos = std::max(pos, end);
    }
    if (geometryKnown && diskSectors > pos && diskSectors - pos > cylinderSectors)
      gaps.push_back(UnallocatedRecord(number, pos, diskSectors - pos, bytesPerSector_));
    list.insert(list.end(), gaps.begin(), gaps.end());
  }

  for (const auto& disk : all) {
    if (disk.index < 0) continue;
    const uint32_t number = static_cast<uint32_t>(disk.index);
    // Also keeps a disk number that occurs twice in the list from being added twice.
    if (disks_.count(number) != 0) continue;
    DiskGeometry g;
    uint64_t sectors = 0;
    const bool known = ReadDiskGeometry(disk, &g, &sectors);
    // A disk that cannot be read is still listed (its problem says why), with no length.
    if (!known && DiskError(number) == 0) continue;
    PartitionRecord r;
    r.driveLetter = kNoDriveLetter;
    r.diskNumber = number;
    r.partitionNumber = 0;
    if (known) {
      bytesPerSector_ = g.bytesPerSector;
      r.length = sectors;
    }
    // The length is in sectors, so it is multiplied to give bytes; with an unknown size the
    // default length is used.
    r.totalBytes = r.freeBytes = r.length * bytesPerSector_;
    disks_[number].push_back(r);
  }
}

// The counter advances for lettered records too, so a number is the record's place in the whole
// list: C, a gap, D gives the gap 2.
void DeviceList::NumberRecords() {
  uint16_t counter = 1;
  for (auto& [number, list] : disks_) {
    for (auto& r : list) {
      if (r.driveLetter == kNoDriveLetter) r.driveLetter = counter;
      ++counter;
    }
  }
}

// The cursor is a disk number and an index into that disk's records; a finished disk moves it to
// the next number present, so gaps between disk numbers do no harm. A null out still advances it.
// After the last record it keeps returning 0 until a refresh resets it.
uint32_t DeviceList::NextPartition(PartitionRecord* out) {
  auto it = disks_.lower_bound(cursorDisk_);
  while (it != disks_.end() && cursorIndex_ >= it->second.size()) {
    // Adding one to the largest number would wrap to 0 and start the walk over.
    if (it->first == UINT32_MAX) return 0;
    cursorDisk_ = it->first + 1;
    cursorIndex_ = 0;
    it = disks_.lower_bound(cursorDisk_);
  }
  if (it == disks_.end()) return 0;
  cursorDisk_ = it->first;
  if (out) *out = it->second[cursorIndex_];
  ++cursorIndex_;
  return 1;
}

void DeviceList::GetAllPartitions(std::vector<PartitionRecord>* out) const {
  if (out == nullptr) return;
  out->clear();
  for (const auto& [number, list] : disks_) out->insert(out->end(), list.begin(), list.end());
}

// Refreshes the list, which also resets the cursor, then appends to out, without clearing it, the
// old records whose disk has nothing at the same start now. The old starts must be in sectors, as
// a finished refresh leaves them. When the result is 0 the new list is empty, so all old records
// are reported.
uint32_t DeviceList::FindRemovedPartitions(const std::vector<PartitionRecord>& previous,
                                           std::vector<PartitionRecord>* out) {
  const uint32_t rc = Refresh();
  for (const auto& old : previous) {
    bool present = false;
    if (auto it = disks_.find(old.diskNumber); it != disks_.end()) {
      present = std::any_of(it->second.begin(), it->second.end(), [&](const PartitionRecord& r) {
        return r.startOffset == old.startOffset;
      });
    }
    if (!present && out) out->push_back(old);
  }
  return rc;
}
