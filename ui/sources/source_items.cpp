/*
 * Keeps the list of sources in step with a device listing and with the image files added to it.
 * Rebuild matches partition records to existing sources by identity, makes sources for unmatched
 * records, destroys disk sources that no record claimed, and groups the rest by disk. AddImage
 * adds an image and, where partitions are found in it, a source for each. The selection, the last
 * scan and an image's partitions are linked by key, not by pointer. Deletions go through Destroy,
 * which drops these links before it frees the source.
 */
#include "ui/sources/source_items.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>

#include "engine/devices/device_list.h"
#include "platform/block_devices.h"
#include "platform/device_file.h"
#include "platform/disk_queries.h"
#include "platform/disk_registry.h"
#include "platform/mount_table.h"
#include "platform/text_encoding.h"
#include "engine/devices/image_partitions.h"

namespace {
// Keys of the two kinds of source never meet each other, a letter or a running number.
constexpr uint32_t kFirstImageKey = 1001;
// Images use 1001 to 32767 and partitions 32768 to 65535, so a key fits in uint16_t and 0 is left
// to mean "no source".
constexpr uint32_t kLastImageKey = 0x7FFF;
constexpr uint32_t kFirstPartitionKey = 0x8000;
constexpr uint32_t kLastPartitionKey = 0xFFFF;
// Images of whole disks are registered above every number a machine gives its disks.
constexpr int32_t kFirstImageDiskIndex = 0x10000;

// Looked up once per disk and shared by the records of its partitions.
struct DiskFacts {
  SourceIdentity identity;
  std::string devicePath;
  bool removable = false;
};

// Where a partition's volume is mounted, so that the engines' free-space questions (asked by
// the source's key) reach it.
std::string MountPointOf(const PartitionRecord& record, const std::vector<MountEntry>& mounts) {
  const std::string node = CharFieldToString(record.rootPath, sizeof record.rootPath);
  struct stat st {};
  if (node.empty() || ::stat(node.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
  // st_rdev is the device that the node stands for; st_dev would be the file system on which the
  // node itself lies.
  const MountEntry* mount = FindMountOf(mounts, st.st_rdev);
  return mount != nullptr ? mount->mountPoint : std::string();
}
}  // namespace

SourceItems::SourceItems() = default;

SourceItems::~SourceItems() {
  onRemoving = nullptr;  // its owner may be half gone by now
  Clear();
}

// Steps the counter, wraps from last to first and skips keys in use; 0 means that the whole range
// is taken. The counter lives on between calls, so a freed key comes back only after the range has
// gone round. The partition counter starts at 0, below its range, so its first key is 32768; the
// image counter goes from 1000 to 1001.
uint16_t SourceItems::TakeKey(uint32_t* counter, uint32_t first, uint32_t last) const {
  for (uint32_t tries = 0; tries <= last - first; ++tries) {
    ++*counter;
    if (*counter < first || *counter > last) *counter = first;
    const auto key = static_cast<uint16_t>(*counter);
    if (FindByKey(key) == nullptr) return key;
  }
  return 0;
}

SourceRefreshResult SourceItems::Refresh(SourceRefreshKind kind) {
  DeviceList list(512);
  list.Refresh();
  return Rebuild(list, kind);
}

SourceRefreshResult SourceItems::Rebuild(const DeviceList& list, SourceRefreshKind kind) {
  SourceRefreshResult result;
  if (kind == SourceRefreshKind::kFullBuild) {
    result.changed = true;
    Clear();
  }
  std::vector<PartitionRecord> records;
  list.GetAllPartitions(&records);
  std::vector<MountEntry> mounts;
  ReadMountTable(&mounts);

  // A disk that gets no entry here has its records skipped below, and sources it had before are
  // then destroyed as vanished.
  std::map<uint32_t, DiskFacts> facts;
  for (const PartitionRecord& r : records) {
    if (facts.count(r.diskNumber) != 0) continue;
    DiskFacts f;
    if (const auto entry = DiskRegistry::Instance().Lookup(static_cast<int32_t>(r.diskNumber)))
      f.devicePath = entry->devicePath;
    const auto id = IdentityOfFile(f.devicePath);
    if (!id) continue;  // gone between the listing and now: the next event brings it back
    f.identity = *id;
    f.removable = IsRemovableDisk(static_cast<int32_t>(r.diskNumber)) == 1;
    facts[r.diskNumber] = f;
  }

  // The sources claimed by a record in this pass, in record order; the removal and the grouping
  // below both work from it.
  std::vector<SourceItem*> current;
  for (const PartitionRecord& r : records) {
    const auto f = facts.find(r.diskNumber);
    if (f == facts.end()) continue;
    SourceIdentity id = f->second.identity;
    id.startSector = r.startOffset;
    id.sectorCount = r.length;
    SourceItem* item = FindByIdentity(id);
    // Two records alike (a table that lists a partition twice) still get a source each.
    if (std::find(current.begin(), current.end(), item) != current.end()) item = nullptr;
    if (item == nullptr) {
      const uint16_t key = TakeKey(&nextPartitionKey_, kFirstPartitionKey, kLastPartitionKey);
      // No key is free: the record gets no source.
      if (key == 0) continue;
      auto made = std::make_unique<SourceItem>();
      made->engineKey = key;
      made->identity = id;
      item = made.get();
      items_.push_back(std::move(made));
      result.changed = true;
      if (f->second.removable) result.arrivedRemovable = item;
    }
    // Old and new sources alike take the fresh facts. The engine is left alone, so a scan's
    // results outlive a refresh.
    item->record = r;
    item->diskPath = f->second.devicePath;
    item->diskError = list.DiskError(r.diskNumber);
    item->removableDisk = f->second.removable;
    const std::string mountPoint = MountPointOf(r, mounts);
    item->mounted = !mountPoint.empty();
    SetDriveLetterMount(item->engineKey, mountPoint);
    current.push_back(item);
  }

  // The index moves on only past a source that stays, since Destroy erases the element and the
  // next one slides into its place. Image sources are exempt because the device listing says
  // nothing about them.
  for (size_t i = 0; i < items_.size();) {
    SourceItem* item = items_[i].get();
    if (!item->InImageFile() && std::find(current.begin(), current.end(), item) == current.end()) {
      Destroy(item);
      result.changed = true;
    } else {
      ++i;
    }
  }

  disks_.clear();
  for (SourceItem* item : current) {
    const uint32_t number = item->record->diskNumber;
    // Starts a new disk whenever the number changes, so records of one disk must stand together:
    // numbers 0, 0, 1 give two disks with two sources and one.
    if (disks_.empty() || disks_.back().diskNumber != number) {
      SourceDisk disk;
      disk.diskNumber = number;
      disk.removable = item->removableDisk;
      disk.error = item->diskError;
      disk.devicePath = item->diskPath;
      disks_.push_back(disk);
    }
    disks_.back().sources.push_back(item);
  }
  // The sources hold copies of their records, so the vector can be moved away now that the loops
  // are done.
  partitions_ = std::move(records);
  // This also applies to a full build, where every source counts as new: a removable disk then
  // takes the selection.
  if (result.arrivedRemovable != nullptr) Select(result.arrivedRemovable);
  return result;
}

// Returns null only when no image key is free. A path that cannot be looked at still becomes a
// source, with an identity of zeros.
SourceItem* SourceItems::AddImage(const std::string& path) {
  const uint16_t key = TakeKey(&nextImageId_, kFirstImageKey, kLastImageKey);
  if (key == 0) return nullptr;
  auto item = std::make_unique<SourceItem>();
  item->imagePath = path;
  item->engineKey = key;
  if (const auto id = IdentityOfFile(path)) item->identity = *id;
  items_.push_back(std::move(item));
  // Stays valid while partitions are appended: the vector may move its unique_ptrs, but not the
  // objects they own.
  SourceItem* image = items_.back().get();
  AddImagePartitions(image);
  // No partitions were found, so the file is tried as a single file system.
  if (image->imageDiskIndex < 0) ProbeImageFileSystem(image);
  return image;
}

void SourceItems::AddImagePartitions(SourceItem* image) {
  // The key makes the number unique among the images: key 1001 gives 65536 + 1001 = 66537.
  const int32_t diskIndex = kFirstImageDiskIndex + image->engineKey;
  for (const PartitionRecord& r : ReadImagePartitions(diskIndex, image->imagePath)) {
    const uint16_t key = TakeKey(&nextPartitionKey_, kFirstPartitionKey, kLastPartitionKey);
    if (key == 0) break;
    auto part = std::make_unique<SourceItem>();
    part->record = r;
    part->engineKey = key;
    part->imageKey = image->engineKey;
    part->imagePath = image->imagePath;
    part->diskPath = image->imagePath;
    // The file's device and inode plus the stretch within it. FindByIdentity passes over image
    // sources, so these never match a disk's record.
    part->identity = image->identity;
    part->identity.startSector = r.startOffset;
    part->identity.sectorCount = r.length;
    image->imageDiskIndex = diskIndex;
    items_.push_back(std::move(part));
  }
  // Still -1 means that no partition source was made. The number is given back here because
  // Destroy does so only for an index of 0 or more.
  if (image->imageDiskIndex < 0) DiskRegistry::Instance().Unregister(diskIndex);
}

// An image of one formatted partition: its file system and label, read once as it is added.
void SourceItems::ProbeImageFileSystem(SourceItem* image) {
  DeviceFile file;
  uint64_t length = 0;
  if (file.OpenImageFile(image->imagePath) != 0 || file.GetLength(&length) != 0 || length == 0) return;
  FileSystemProbe probe;
  if (!ProbeFileSystem(file, 0, length, 512, &probe)) return;
  image->imageFileSystem = probe.name;
  image->imageLabel = probe.label;
}

IFileRecoveryParse* SourceItems::FindEngineByDriveLetter(uint16_t letter) const {
  const SourceItem* item = FindByKey(letter);
  return item != nullptr ? item->engine.get() : nullptr;
}

SourceItem* SourceItems::FindByKey(uint16_t key) const {
  // An unset selection or last scan is stored as 0, so Selected() and LastScanItem() give null
  // through this line.
  if (key == 0) return nullptr;
  for (const auto& item : items_) {
    if (item->engineKey == key) return item.get();
  }
  return nullptr;
}

SourceItem* SourceItems::FindByIdentity(const SourceIdentity& identity) const {
  for (const auto& item : items_) {
    if (!item->InImageFile() && item->identity == identity) return item.get();
  }
  return nullptr;
}

// Compares addresses only and does not read through the pointer.
bool SourceItems::Contains(const SourceItem* item) const {
  return item != nullptr && std::any_of(items_.begin(), items_.end(),
                                        [&](const auto& own) { return own.get() == item; });
}

std::vector<SourceItem*> SourceItems::Images() const {
  std::vector<SourceItem*> images;
  for (const auto& item : items_) {
    if (item->IsImage()) images.push_back(item.get());
  }
  return images;
}

std::vector<SourceItem*> SourceItems::PartitionsOfImage(const SourceItem& image) const {
  std::vector<SourceItem*> parts;
  if (!image.IsImage()) return parts;
  for (const auto& item : items_) {
    // Partitions of real disks keep imageKey 0, which no image has as its key.
    if (!item->IsImage() && item->imageKey == image.engineKey) parts.push_back(item.get());
  }
  return parts;
}

std::vector<SourceItem*> SourceItems::ScanSourcesOfImage(SourceItem* image) const {
  if (image == nullptr) return {};
  std::vector<SourceItem*> parts = PartitionsOfImage(*image);
  return parts.empty() ? std::vector<SourceItem*>{image} : parts;
}

void SourceItems::Select(const SourceItem* item) {
  // A source that is not in the list clears the selection.
  selectedKey_ = Contains(item) ? item->engineKey : 0;
}

void SourceItems::SetLastScanItem(const SourceItem* item) {
  lastScanKey_ = Contains(item) ? item->engineKey : 0;
}

// An image goes with its partitions, and its disk number with it.
void SourceItems::Destroy(SourceItem* item) {
  // The partitions are collected into a list of their own first, so the nested calls may shrink
  // items_ during this loop. They go before the image, while its key still finds them.
  for (SourceItem* part : PartitionsOfImage(*item)) Destroy(part);
  // The source, its engine and its place in the list are still intact during this call.
  if (onRemoving) onRemoving(*item);
  if (selectedKey_ == item->engineKey) selectedKey_ = 0;
  if (lastScanKey_ == item->engineKey) lastScanKey_ = 0;
  if (!item->InImageFile()) SetDriveLetterMount(item->engineKey, {});
  if (item->imageDiskIndex >= 0) DiskRegistry::Instance().Unregister(item->imageDiskIndex);
  // The disk itself stays in disks_ even when its last source goes, so readers of Disks() must
  // expect empty ones.
  for (SourceDisk& disk : disks_) std::erase(disk.sources, item);
  std::erase_if(items_, [item](const auto& own) { return own.get() == item; });
}

void SourceItems::Remove(SourceItem* item) {
  if (Contains(item)) Destroy(item);
}

// Works from the back, so an image's partitions go before the image. Each step removes at least
// one source, which ends the loop.
void SourceItems::Clear() {
  while (!items_.empty()) Destroy(items_.back().get());
  disks_.clear();
  partitions_.clear();
}

SourceItem* PreferredSelection(const SourceItems& items, bool imagesShown) {
  for (const SourceDisk& disk : items.Disks()) {
    if (disk.removable && !disk.sources.empty()) return disk.sources.front();
  }
  for (const SourceDisk& disk : items.Disks()) {
    if (!disk.sources.empty()) return disk.sources.front();
  }
  const std::vector<SourceItem*> images = items.Images();
  return imagesShown && !images.empty() ? images.front() : nullptr;
}
