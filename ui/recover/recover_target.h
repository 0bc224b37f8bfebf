#pragma once
// Where the recovered files go: the folder the user chose, and whether it lies on a source
// that was scanned (saving there can overwrite files not yet recovered, so the user confirms).
#include <QString>
#include <optional>
#include <string>

#include "ui/sources/source_item.h"

class SourceItems;

// The chosen folder without its trailing "/" ("/" itself stays).
std::string RecoverFolderFromChoice(const QString& chosen);

// What holds a folder's file system: the disk node with the stretch of it that the volume
// covers (in 512-byte units, as the kernel counts), and for a loop device the image file.
struct FolderVolume {
  std::optional<SourceIdentity> disk;   // device and inode of the disk's node, its stretch
  uint32_t diskSectorSize = 512;        // the disk's logical sector size
  std::optional<SourceIdentity> image;  // the file behind a loop device
};
// Nothing when the folder lies on no block device (tmpfs, overlay, network).
std::optional<FolderVolume> VolumeOfFolder(const std::string& folder);

// The first scanned source (one with an engine) whose disk stretch overlaps the folder's
// volume, or whose image is the file behind it; null when none.
const SourceItem* ScannedSourceHolding(const FolderVolume& volume, const SourceItems& sources);
const SourceItem* ScannedSourceHoldingFolder(const std::string& folder, const SourceItems& sources);
