#pragma once
// The main window's sources: the partitions and unallocated stretches of the machine's disks as
// the device list gives them, and the image files that the user added. The list owns every
// source with its engine; rows of the source list point at the sources, never own them.
//
// Threads: the UI thread changes the list; the workers of the progress dialogs read it
// (FindEngineByDriveLetter, an item's engine) while their dialog runs, which is why a refresh
// waits until no dialog runs (CSourceRefresher).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/devices/partition_record.h"
#include "ui/sources/source_item.h"

class DeviceList;

// A disk of the list, with its sources in the device list's order.
struct SourceDisk {
  uint32_t diskNumber = 0;
  bool removable = false;
  int32_t error = 0;  // why it cannot be read; 0 when it can
  std::string devicePath;
  std::vector<SourceItem*> sources;
};

enum class SourceRefreshKind { kFullBuild = 0, kDevicesChanged = 1 };

struct SourceRefreshResult {
  bool changed = false;
  // The last new source of a removable disk, which the list selects (a stick just plugged in).
  SourceItem* arrivedRemovable = nullptr;
};

class SourceItems {
 public:
  SourceItems();
  ~SourceItems();
  SourceItems(const SourceItems&) = delete;
  SourceItems& operator=(const SourceItems&) = delete;

  // Reads the machine's disks again. A full build starts from nothing (images included); a
  // device change keeps every source that still exists (same identity) with its engine and
  // fresh facts, removes the vanished ones with their engines and adds the new ones.
  SourceRefreshResult Refresh(SourceRefreshKind kind);
  // The same from a device list that the caller has refreshed.
  SourceRefreshResult Rebuild(const DeviceList& list, SourceRefreshKind kind);

  // Adds an image file as a source with the next pseudo letter (1001 first); the same path
  // added twice gives two sources. An image of a whole disk also gets a source for each of
  // its partitions and unallocated stretches.
  SourceItem* AddImage(const std::string& path);

  // The engine of the source whose key a found file carries in its drive-letter field; null
  // when no source has that key or it was never scanned.
  IFileRecoveryParse* FindEngineByDriveLetter(uint16_t letter) const;
  SourceItem* FindByKey(uint16_t key) const;
  // A partition source by identity; null when none.
  SourceItem* FindByIdentity(const SourceIdentity& identity) const;
  bool Contains(const SourceItem* item) const;

  // Deletes the source with its engine; the selection and the last scanned source let go of it.
  void Remove(SourceItem* item);
  void Clear();

  // Every source in creation order.
  const std::vector<std::unique_ptr<SourceItem>>& Items() const { return items_; }
  // The disks in ascending number, each with its sources.
  const std::vector<SourceDisk>& Disks() const { return disks_; }
  // The image sources in the order they were added.
  std::vector<SourceItem*> Images() const;
  // The partitions and unallocated stretches of an image of a whole disk; empty for others.
  std::vector<SourceItem*> PartitionsOfImage(const SourceItem& image) const;
  // What a scan of the image reads: its partitions, or the image itself when it has none.
  std::vector<SourceItem*> ScanSourcesOfImage(SourceItem* image) const;
  // The records of the last device reading.
  const std::vector<PartitionRecord>& Partitions() const { return partitions_; }

  // The selected source; kept across refreshes while the source exists.
  void Select(const SourceItem* item);
  SourceItem* Selected() const { return FindByKey(selectedKey_); }
  // The source of the last scan; null once it is removed.
  void SetLastScanItem(const SourceItem* item);
  SourceItem* LastScanItem() const { return FindByKey(lastScanKey_); }

  // Called right before a source and its engine are deleted (found files of that engine must
  // leave the window first).
  std::function<void(SourceItem&)> onRemoving;

 private:
  uint16_t TakeKey(uint32_t* counter, uint32_t first, uint32_t last) const;
  void Destroy(SourceItem* item);
  void AddImagePartitions(SourceItem* image);
  void ProbeImageFileSystem(SourceItem* image);

  std::vector<std::unique_ptr<SourceItem>> items_;
  std::vector<SourceDisk> disks_;
  std::vector<PartitionRecord> partitions_;
  uint32_t nextImageId_ = 1000;
  uint32_t nextPartitionKey_ = 0;
  uint16_t selectedKey_ = 0;
  uint16_t lastScanKey_ = 0;
};

// The source to select when the source page opens: the first one of a removable disk, else the
// first one of the first disk, else (when images are shown) the first image; null when none.
SourceItem* PreferredSelection(const SourceItems& items, bool imagesShown);
