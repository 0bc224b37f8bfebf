#pragma once
// The partitions of an image file of a whole disk (one with an MBR or GPT table), read as the
// device list reads a disk's, so that each can be scanned as a stretch of the image's sectors.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/devices/partition_record.h"

// Registers the image as the unlisted disk `diskIndex` (opened read-only, as every source) and
// returns its volumes and unallocated stretches in sectors, numbered 1, 2, ... within the
// image. Empty, with nothing registered, when the image holds no partition table.
std::vector<PartitionRecord> ReadImagePartitions(int32_t diskIndex, const std::string& path);
