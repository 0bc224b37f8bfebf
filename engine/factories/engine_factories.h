#pragma once
// Turn a source into a ready engine: the quick engine of its file system, or the deep scan.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/core/engine_interface.h"

struct DeepScanParts;

constexpr int32_t kScanModeQuick = 0;
constexpr int32_t kScanModeDeep = 1;

// Null when the disk or image cannot be opened, it ends before 16 KiB, (quick mode) its first
// 16 KiB cannot be read or its file system is not recognised (kUnrecognizedVolume), or the
// engine's own open fails; *error (when given) then says why, and is 0 with an engine. In deep
// mode a head with unreadable sectors is an unknown file system.
std::unique_ptr<IFileRecoveryParse> CreateEngineForDisk(int32_t diskIndex, uint64_t startSector,
                                                        uint64_t sectorCount, uint16_t driveLetter,
                                                        int32_t scanMode, int32_t* error = nullptr);
std::unique_ptr<IFileRecoveryParse> CreateEngineForImage(const std::string& imagePath,
                                                         uint16_t driveLetter, int32_t scanMode,
                                                         int32_t* error = nullptr);

// What a deep scan is made of: first the quick engine that the quick mode above would open, then
// the sweep's parts (the file systems' deep parts, then carving).
DeepScanParts DeepParts();
