#pragma once
// What the machine's disks say about themselves: partition tables and file systems read with
// libblkid from an open (read-only) disk or registered image, and what sysfs knows of a disk
// that cannot be opened.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/device_file.h"

struct BlockPartition {
  uint32_t number = 0;          // as the table numbers it: 1-4 primary, 5 on logical (MBR)
  uint64_t startBytes = 0;
  uint64_t lengthBytes = 0;
  uint8_t typeByte = 0;         // MBR type byte, or the one matching a GPT type GUID
  bool container = false;       // an MBR extended partition: holds logical ones, no volume
  std::string devicePath;       // "/dev/sda1"; empty inside a registered image
  uint64_t deviceNumber = 0;    // dev_t of devicePath; 0 when there is no node
};

struct PartitionTable {
  bool present = false;
  std::string kind;  // "dos" or "gpt"
  std::vector<BlockPartition> partitions;
};

// The partition table of an open disk (sectorSize 0: the device's own). No table is not an
// error (present stays false); a probe that fails is 1117.
int32_t ReadPartitionTable(const DeviceFile& disk, uint32_t sectorSize, PartitionTable* out);

struct FileSystemProbe {
  std::string name;   // display name: "NTFS", "FAT32", "FAT", "exFAT", "ext4", other blkid names
  std::string label;
};

// The file system in [offset, offset + length) of an open disk; false when none is recognised.
bool ProbeFileSystem(const DeviceFile& disk, uint64_t offset, uint64_t length,
                     uint32_t sectorSize, FileSystemProbe* out);

// Whether blkid's (or a mount table's) type is a FAT file system, whose version tells FAT32.
bool IsFatType(std::string_view type);

// The name the program shows and tests for of a file system blkid (or a mount table) names
// `type`, with a FAT's VERSION ("FAT32", "FAT16", "FAT12"); "" for other types.
std::string KnownFileSystemName(std::string_view type, std::string_view fatVersion);

// The same, other types named as blkid names them.
std::string FileSystemDisplayName(std::string_view blkidType, std::string_view version);

// The MBR type byte of a GPT partition type GUID; kOtherPartitionType for types with no MBR
// counterpart, so that a used partition is never mistaken for free space.
constexpr uint8_t kOtherPartitionType = 0x7F;
// The MBR type of NTFS (and the one matching the GPT basic data type).
constexpr uint8_t kNtfsPartitionType = 0x07;
// An image does not say its sector size: its table is read at each of these in turn (a GPT made
// on a 4096-byte disk is found only there; an MBR reads at either).
constexpr uint32_t kImageSectorSizes[] = {512, 4096};
uint8_t MbrTypeForGptType(std::string_view guid);

// The partitions of a whole disk as sysfs lists them (number, start, length, node, dev_t);
// the type byte is unknown there and stays 0.
std::vector<BlockPartition> SysfsPartitions(const std::string& diskName,
                                            const std::string& sysBlockDir = "/sys/block");

// Size and logical sector size of a whole disk from sysfs; false when sysfs has no such disk.
bool SysfsDiskSize(const std::string& diskName, uint64_t* bytes, uint32_t* sectorSize,
                   const std::string& sysBlockDir = "/sys/block");

// "major:minor" text of sysfs' dev files to a dev_t; 0 when malformed.
uint64_t ParseDeviceNumber(std::string_view text);
