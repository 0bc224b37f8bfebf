#pragma once
// Whether a file path lies on a disk, a partition or an image file: decided by device and inode
// identity (sysfs partitions, device-mapper slaves and loop backing files are followed), never by
// comparing names or letters.
#include <cstdint>
#include <string>

// Whether writing a file at targetPath (existing or not) could put bytes into the byte range
// [startByte, startByte + lengthBytes) of source, a disk or partition device node or an image
// file. When the answer cannot be known the result is true: callers refuse rather than risk it.
bool TargetMayOverlapSource(const std::string& targetPath, const std::string& sourcePath,
                            uint64_t startByte, uint64_t lengthBytes);

// Whether the file system holding path (existing or not) is the one on the device node
// devicePath, or sits on it through device-mapper or a loop device.
bool PathLiesOnDevice(const std::string& path, const std::string& devicePath);
