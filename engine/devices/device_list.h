#pragma once
// What can be scanned on this machine: every disk of the disk registry, grouped with its
// volumes and with the unallocated stretches that no partition covers, numbered the way the
// source list shows them.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/devices/partition_record.h"

struct BlockPartition;
struct DiskEntry;
struct MountEntry;
class DeviceFile;

// A disk that is listed but could not be read, and why (5 no permission, 1112 no medium ...).
struct DiskProblem {
  uint32_t diskNumber = 0;
  int32_t error = 0;
  std::string devicePath;
};

class DeviceList {
 public:
  explicit DeviceList(uint32_t bytesPerSector = 512);
  ~DeviceList();
  DeviceList(const DeviceList&) = delete;
  DeviceList& operator=(const DeviceList&) = delete;

  // Rebuilds the whole list: 1, or 0 when the mount table cannot be read (the list is empty).
  uint32_t Refresh();
  // The same over the given disks only (an image file registered as a disk of its own).
  uint32_t Refresh(const std::vector<DiskEntry>& disks);
  // Copies the cursor's record out and advances; 0 after the last record.
  uint32_t NextPartition(PartitionRecord* out);
  // Every record, disk by disk in ascending number, each disk's in their sorted order.
  void GetAllPartitions(std::vector<PartitionRecord>* out) const;
  // Refresh, then the records of `previous` whose disk and start the new list no longer holds.
  uint32_t FindRemovedPartitions(const std::vector<PartitionRecord>& previous,
                                 std::vector<PartitionRecord>* out);
  void Clear();

  // The disks that are listed although they could not be opened, with the reason.
  const std::vector<DiskProblem>& Problems() const { return problems_; }
  // The open error of a listed disk; 0 when it was read.
  int32_t DiskError(uint32_t diskNumber) const;
  uint32_t bytesPerSector() const { return bytesPerSector_; }

 private:
  struct Volume;

  uint32_t QueryMountPoints(const std::vector<DiskEntry>& disks);
  void ReadDiskVolumes(const DiskEntry& disk, const std::vector<MountEntry>& mounts,
                       std::vector<Volume>* volumes);
  void ReadUnopenedDiskVolumes(const DiskEntry& disk, const std::vector<MountEntry>& mounts,
                               std::vector<Volume>* volumes);
  bool ReadVolumeInfo(Volume* volume, const BlockPartition& partition, const DeviceFile& device,
                      uint32_t sectorSize, const std::vector<MountEntry>& mounts);
  void QueryVolumeDriveLetters(std::map<uint32_t, std::vector<Volume>>* volumes);
  void SortPartitions();
  void AddPhysicalDisks(const std::vector<DiskEntry>& all);
  void NumberRecords();

  uint32_t bytesPerSector_;
  uint32_t cursorDisk_ = 0;
  uint32_t cursorIndex_ = 0;
  std::map<uint32_t, std::vector<PartitionRecord>> disks_;
  std::vector<DiskProblem> problems_;
};

// Start offsets, unsigned 64-bit less-than.
bool ComparePartitionStart(const PartitionRecord& a, const PartitionRecord& b);
