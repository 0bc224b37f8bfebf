#pragma once
// One source of the source step: a partition or unallocated stretch of a disk, or an image file
// that the user added, with the engine that its last scan made.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/core/engine_interface.h"
#include "engine/devices/partition_record.h"

// What a source is, independent of letters and list positions (both change when disks come and
// go): the device and inode of the disk's node or of the image file, and for a stretch of a
// disk its start and length in sectors. A disk node made anew for another disk gets another
// inode, so a swapped stick is not taken for the one before it.
struct SourceIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  bool operator==(const SourceIdentity&) const = default;
};

// The identity of a disk or image file at path; nullopt when it cannot be looked at.
std::optional<SourceIdentity> IdentityOfFile(const std::string& path);

struct SourceItem {
  // The partition's record; empty for an image.
  std::optional<PartitionRecord> record;
  // The last scan's engine of this source; null until a scan.
  std::unique_ptr<IFileRecoveryParse> engine;
  // The full path of an image file, and of the image that holds a partition of an image.
  std::string imagePath;
  // The number the engine stamps into every record it finds (the record's drive-letter field):
  // unique among the sources of this run and never a letter or a list position, so that a
  // found file always leads back to its own source. For images it is the pseudo letter
  // 1001, 1002 ...
  uint16_t engineKey = 0;
  SourceIdentity identity;
  // The node of the disk holding a partition (/dev/sdb), or the image registered as that disk.
  std::string diskPath;
  // Why the disk cannot be read (a program error code, 0 when it can): 5 asks for root rights.
  int32_t diskError = 0;
  bool removableDisk = false;
  // The volume is mounted: its used and free bytes are the system's; otherwise they are not
  // known (the record then holds its length as used and 0 as free).
  bool mounted = false;
  // An image without a partition table: the file system found at its start, and its label.
  std::string imageFileSystem;
  std::string imageLabel;
  // A partition of an image file: the key of the image's own source.
  uint16_t imageKey = 0;
  // An image file with a partition table: the unlisted disk it is registered as; -1 otherwise.
  int32_t imageDiskIndex = -1;

  bool IsImage() const { return !record.has_value(); }
  // An image file or one of its partitions: not a disk of the machine's list.
  bool InImageFile() const { return !imagePath.empty(); }
  // The image id of the Part's image items (the key of an image source).
  uint16_t imageId() const { return IsImage() ? engineKey : 0; }
  // The file that a scan or an overlap check reads: the image, else the disk node.
  const std::string& SourcePath() const { return IsImage() ? imagePath : diskPath; }
};
