#pragma once
// Where the data of a FAT engine's record begins on the source, for the deep scan's check
// that a carved file is not one a FAT engine already lists.
#include <cstdint>

#include "engine/core/found_file_record.h"

// volumeSectors: source sectors per sector the record counts its data area in (1 for the deep
// engine, the volume's sector over the source's for the quick one). The record's item id is
// its first cluster; item id 0 (no cluster) is placed 32 sectors before the data area.
// False for a record without a first cluster or a cluster size.
bool FatRecordFirstDataSector(const FoundFileRecord& record, uint64_t volumeSectors,
                              uint32_t sourceSectorBytes, uint64_t* sector);
