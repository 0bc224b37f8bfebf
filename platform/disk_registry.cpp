/*
 * Merges two sources of numbered disks: image entries held in memory under a mutex, and the block
 * devices found in sysfs, which are scanned afresh by each query that needs them and numbered by
 * their place in the sorted names. Registered images are consulted first, so Lookup returns the
 * image when a system disk has the same number. Callers get copies, so later changes to the
 * registry do not reach entries already handed out.
 */
#include "platform/disk_registry.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/win_error.h"

namespace fs = std::filesystem;

namespace {
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// An unbound loop device has no such attribute, so the open fails and the device counts as unused.
bool LoopHasBackingFile(const fs::path& dev) {
  std::ifstream in(dev / "loop" / "backing_file");
  std::string line;
  return in && std::getline(in, line) && !line.empty();
}
}  // namespace

std::vector<std::string> ListSysfsWholeDisks(const std::string& sysBlockDir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With ec, a directory that cannot be opened gives an empty list instead of an exception.
  for (const auto& entry : fs::directory_iterator(sysBlockDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (StartsWith(name, "ram") || StartsWith(name, "zram")) continue;
    if (StartsWith(name, "loop")) {
      if (LoopHasBackingFile(entry.path())) names.push_back(name);
      continue;
    }
    // Physical disks have a device link; device-mapper, md and the like do not count as disks.
    std::error_code linkEc;
    if (fs::exists(entry.path() / "device", linkEc)) names.push_back(name);
  }
  // SystemDisks takes disk numbers from this order, which goes by characters: sda, sdaa, sdb
  // become 0, 1, 2.
  std::sort(names.begin(), names.end());
  return names;
}

DiskRegistry& DiskRegistry::Instance() {
  static DiskRegistry registry;
  return registry;
}

int32_t DiskRegistry::RegisterImage(int32_t index, const std::string& path, uint32_t sectorSize,
                                    bool listed) {
  // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, while 1000 & 999 is 992
  // and fails. Zero would pass that test, hence the separate check.
  const bool powerOfTwo = sectorSize != 0 && (sectorSize & (sectorSize - 1)) == 0;
  if (index < 0 || path.empty() || !powerOfTwo || sectorSize < 512 || sectorSize > 65536)
    return winerr::kInvalidParameter;
  std::lock_guard lock(mutex_);
  // Dropping the old entry first keeps one entry per index; its unreadable ranges go with it.
  std::erase_if(registered_, [index](const DiskEntry& e) { return e.index == index; });
  DiskEntry e;
  e.index = index;
  e.devicePath = path;
  e.sectorSize = sectorSize;
  e.registeredImage = true;
  e.listed = listed;
  registered_.push_back(e);
  return winerr::kSuccess;
}

int32_t DiskRegistry::SetUnreadableSectors(int32_t index, std::vector<SectorRange> ranges) {
  std::lock_guard lock(mutex_);
  for (auto& e : registered_) {
    if (e.index == index) {
      e.unreadable = std::move(ranges);
      return winerr::kSuccess;
    }
  }
  return winerr::kInvalidParameter;
}

void DiskRegistry::Unregister(int32_t index) {
  std::lock_guard lock(mutex_);
  std::erase_if(registered_, [index](const DiskEntry& e) { return e.index == index; });
}

void DiskRegistry::UnregisterAll() {
  std::lock_guard lock(mutex_);
  registered_.clear();
}

void DiskRegistry::SetIncludeSystemDisks(bool include) {
  std::lock_guard lock(mutex_);
  includeSystemDisks_ = include;
}

std::vector<DiskEntry> DiskRegistry::SystemDisks() const {
  std::vector<DiskEntry> disks;
  int32_t index = 0;
  for (const auto& name : ListSysfsWholeDisks()) {
    DiskEntry e;
    e.index = index++;
    e.devicePath = "/dev/" + name;
    e.sysfsName = name;
    disks.push_back(e);
  }
  return disks;
}

std::vector<DiskEntry> DiskRegistry::Disks() const {
  std::vector<DiskEntry> all;
  {
    // The lock covers only the shared members and ends before the sysfs scan.
    std::lock_guard lock(mutex_);
    std::copy_if(registered_.begin(), registered_.end(), std::back_inserter(all),
                 [](const DiskEntry& e) { return e.listed; });
    if (!includeSystemDisks_) {
      std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.index < b.index; });
      return all;
    }
  }
  for (const auto& sys : SystemDisks()) {
    const bool shadowed = std::any_of(all.begin(), all.end(), [&](const DiskEntry& r) {
      return r.registeredImage && r.index == sys.index;
    });
    if (!shadowed) all.push_back(sys);
  }
  std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.index < b.index; });
  return all;
}

std::optional<DiskEntry> DiskRegistry::Lookup(int32_t index) const {
  {
    std::lock_guard lock(mutex_);
    // Unlisted images are found here too, unlike in Disks.
    for (const auto& e : registered_) {
      if (e.index == index) return e;
    }
    if (!includeSystemDisks_) return std::nullopt;
  }
  for (const auto& e : SystemDisks()) {
    if (e.index == index) return e;
  }
  return std::nullopt;
}
