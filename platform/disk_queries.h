#pragma once
// Small stateless questions about files, disks and volumes outside any engine. Each opens what
// it needs, asks once and closes; results are the program's error codes (0 success) or 1/0.
#include <cstdint>
#include <string>

#include "platform/device_file.h"

// Size of a file in bytes; the output is written only on success.
int32_t GetFileSize64(const std::string& path, uint64_t* size);

// 1 when physical disk `diskIndex` is removable (removable media, or on a USB or SD bus);
// 0 otherwise and when it cannot be opened. Registered test images are fixed disks.
int32_t IsRemovableDisk(int32_t diskIndex);

// 1 when the open disk sits on a USB or SD/MMC bus; 0 for anything else or a closed handle.
int32_t IsUsbOrSdBus(const DeviceFile& disk);

// Free bytes of the volume with that drive letter; the output is left alone on failure.
int32_t GetVolumeFreeBytes(uint16_t driveLetter, uint64_t* bytes);

// Length in bytes of physical disk `diskIndex`.
int32_t GetDiskLength(int32_t diskIndex, uint64_t* bytes);

// The file-system name of the volume with that letter: "NTFS", "FAT32", "FAT", "exFAT", or the
// kernel's type name in upper case.
int32_t GetFileSystemName(uint16_t driveLetter, std::string* name);
// The same for the file system holding an existing path (a file or folder).
int32_t GetFileSystemNameOfPath(const std::string& path, std::string* name);

// Reads `count` bytes from the file's current position in pieces of at most 65536 bytes.
// 0 when all arrived; 30 when a read fails or brings nothing (*bytesRead = what arrived).
int32_t ReadFileChunked(uint32_t count, int fd, void* buffer, uint32_t* bytesRead);

constexpr uint32_t kReadFileChunkBytes = 65536;

// ---- Linux stand-ins behind the questions above ----

enum class DiskBus { kUnknown, kUsb, kAta, kNvme, kMmc, kScsi, kVirtio };

// The bus of a block device, from its resolved sysfs device path
// (e.g. /sys/devices/pci0000:00/.../usb2/2-1/.../block/sdb).
DiskBus BusFromSysfsPath(const std::string& resolvedSysfsPath);
// The bus of /sys/block/<name>.
DiskBus GetDiskBus(const std::string& sysfsName);
// /sys/block/<name>/removable is 1.
bool SysfsSaysRemovable(const std::string& sysfsName);

// Drive letters name mounted volumes: the device list assigns them; the queries above resolve
// a letter through this table. An empty mount point removes the letter.
void SetDriveLetterMount(uint16_t driveLetter, const std::string& mountPoint);
std::string GetDriveLetterMount(uint16_t driveLetter);
void ClearDriveLetterMounts();

// Total and free bytes of the file system holding `path` (statvfs; free = available to the
// user).
int32_t GetVolumeSpace(const std::string& path, uint64_t* totalBytes, uint64_t* freeBytes);

// Last-write time of a file as a FILETIME (100 ns units since 1601-01-01 UTC).
int32_t GetFileLastWriteTime(const std::string& path, uint64_t* fileTime);
