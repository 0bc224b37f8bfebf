#pragma once
// Numbers the machine's whole disks the way the engines address them ("physical disk N") and
// lets tests and benchmarks register an image file as disk N with a chosen sector size.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Sectors of a registered image that read as a failing disk would (tests of read errors).
struct SectorRange {
  uint64_t first = 0;
  uint64_t count = 0;
};

struct DiskEntry {
  int32_t index = -1;
  std::string devicePath;    // /dev/sda, or the image file of a registered disk
  std::string sysfsName;     // "sda"; empty for a registered image
  uint32_t sectorSize = 0;   // registered images only; 0 = ask the device
  bool registeredImage = false;
  // False for an image file the user added as a source: reachable by its number, but no disk
  // of the machine's list.
  bool listed = true;
  std::vector<SectorRange> unreadable;  // registered images only; in units of sectorSize
};

class DiskRegistry {
 public:
  static DiskRegistry& Instance();

  // Registers an image file as physical disk `index` (shadowing a real disk of that number).
  // Sector size must be 512 or a larger power of two up to 65536: kInvalidParameter otherwise.
  int32_t RegisterImage(int32_t index, const std::string& path, uint32_t sectorSize,
                        bool listed = true);
  // Makes reads of these sectors of registered image `index` fail with an I/O error, the way a
  // bad sector does; kInvalidParameter when no image is registered under that number.
  int32_t SetUnreadableSectors(int32_t index, std::vector<SectorRange> ranges);
  void Unregister(int32_t index);
  void UnregisterAll();

  // Whether the machine's own disks are listed beside the registered ones (tests turn it off
  // so that they see only their images).
  void SetIncludeSystemDisks(bool include);

  std::optional<DiskEntry> Lookup(int32_t index) const;
  // Every listed disk, ascending by index.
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
