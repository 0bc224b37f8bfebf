#pragma once
// What tells one source apart from another that looks the same from its first sectors (a cloned
// disk, a second stick made with the same volume serial, an image file replaced by another).
#include <string>

#include "platform/device_file.h"

// For an image file: its inode, size and modification time. For a disk: its size and
// what the system knows of the device itself (serial, world-wide name, model). Empty when the
// source cannot be looked at.
std::string SourceFingerprint(const DeviceFile& source);
