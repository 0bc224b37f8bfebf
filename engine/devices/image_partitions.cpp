/*
 * Tries each candidate sector size on an image until one yields a partition table, then registers
 * the image under that size and has a device list read its partitions.
 */
#include "engine/devices/image_partitions.h"

#include <algorithm>

#include "engine/devices/device_list.h"
#include "platform/block_devices.h"
#include "platform/device_file.h"
#include "platform/disk_registry.h"

namespace {
// A table whose entries are all containers counts as none, and so does one without entries, since
// any_of is false on an empty range.
bool HoldsPartitionTable(const DeviceFile& image, uint32_t sectorSize) {
  PartitionTable table;
  if (ReadPartitionTable(image, sectorSize, &table) != 0 || !table.present) return false;
  return std::any_of(table.partitions.begin(), table.partitions.end(),
                     [](const BlockPartition& p) { return !p.container; });
}
}  // namespace

std::vector<PartitionRecord> ReadImagePartitions(int32_t diskIndex, const std::string& path) {
  DeviceFile image;
  if (image.OpenImageFile(path) != 0) return {};
  for (uint32_t sectorSize : kImageSectorSizes) {
    if (!HoldsPartitionTable(image, sectorSize)) continue;
    DiskRegistry& registry = DiskRegistry::Instance();
    if (registry.RegisterImage(diskIndex, path, sectorSize, /*listed=*/false) != 0) return {};
    const auto entry = registry.Lookup(diskIndex);
    DeviceList list(sectorSize);
    std::vector<PartitionRecord> records;
    if (entry && list.Refresh({*entry}) != 0) list.GetAllPartitions(&records);
    // A failed refresh also leaves records empty, so a disk index stays registered only when there
    // is something to scan.
    if (records.empty()) registry.Unregister(diskIndex);
    return records;
  }
  return {};
}
