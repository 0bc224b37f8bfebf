#pragma once
// Numbers the machine's whole disks the way the engines address them ("physical disk N") and
// lets tests and benchmarks register an image file as disk N with a chosen sector size.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct DiskEntry {
  int32_t index = -1;
  std::string devicePath;    // /dev/sda, or the image file of a registered disk
  std::string sysfsName;     // "sda"; empty for a registered image
  uint32_t sectorSize = 0;   // registered images only; 0 = ask the device
  bool registeredImage = false;
};

class DiskRegistry {
 public:
  static DiskRegistry& Instance();

  // Registers an image file as physical disk `index` (shadowing a real disk of that number).
  // Sector size must be 512 or a larger power of two up to 65536: 87 otherwise.
  int32_t RegisterImage(int32_t index, const std::string& path, uint32_t sectorSize);
  void Unregister(int32_t index);
  void UnregisterAll();

  // Whether the machine's own disks are listed beside the registered ones (tests turn it off
  // so that they see only their images).
  void SetIncludeSystemDisks(bool include);

  std::optional<DiskEntry> Lookup(int32_t index) const;
  // Every disk, ascending by index.
  std::vector<DiskEntry> Disks() const;

 private:
  DiskRegistry() = default;
  std::vector<DiskEntry> SystemDisks() const;

  mutable std::mutex mutex_;
  std::vector<DiskEntry> registered_;
  bool includeSystemDisks_ = true;
};

// The whole-disk block devices of /sys/block, sorted by name: loop devices without a backing
// file, ram and zram devices and other virtual devices without a driver are left out.
std::vector<std::string> ListSysfsWholeDisks(const std::string& sysBlockDir = "/sys/block");
