#pragma once
// Makes what a mounted file system wrote visible to raw reads of its disk: the file system is
// synced and the disk device's cached pages over the range are dropped.
#include <cstdint>

#include "platform/device_file.h"

void FlushVolumeCaches(const DeviceFile& disk, uint64_t startByte, uint64_t lengthBytes);
