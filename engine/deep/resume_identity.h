#pragma once
// The identity under which a deep scan is recorded for resuming: a resumed scan keeps the quick
// stage's saved results and what the sweep found before the stop, so the identity covers what
// those relied on. Another volume in the same place, or the same volume changed since, gets
// another identity and is scanned afresh.
#include <cstddef>
#include <cstdint>

#include "engine/core/sector_reader.h"
#include "engine/deep/deep_scan_parts.h"

// The file-system structures hashed are bounded: a FAT or an MFT larger than this is hashed
// from its start only.
constexpr uint64_t kResumeStructureBytes = 8ull << 20;

// The hash (never 0) of the partition's place and first 4 KiB, of the source file or disk
// itself (SourceFingerprint), and of the quick stage's structures, where listStructures finds
// them from the partition's first 16 KiB (the FATs of a FAT volume, the first records of an
// NTFS volume's MFT).
uint32_t ResumeIdentity(DiskHandle* disk, uint64_t startSector, uint64_t sectorCount,
                        int32_t sectorSize, const ListStructuresFinder& listStructures);
