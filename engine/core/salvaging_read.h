#pragma once
// A read that a bad sector does not cost more than that sector: where a read of many sectors
// fails, what it could not bring is read again in pieces (a FAT sector, a file record) and a
// piece that still fails sector by sector. A healthy read costs what ReadSectors costs.
#include <cstdint>
#include <vector>

#include "engine/core/sector_reader.h"

struct SalvagedRead {
  int32_t result = 0;        // 0 when every sector arrived, else the read's failure code
  uint32_t unreadable = 0;   // sectors that could not be read: zeros in the buffer
  bool deviceGone = false;   // the device stopped answering: the rest was not tried
  bool Whole() const { return result == 0; }
};

// Reads `count` sectors from `start` as ReadSectors does; should that fail, the failed stretch
// is read again `pieceSectors` at a time, a failing piece sector by sector, and the rest whole
// again. *readable (when given) gets one flag a sector, 1 where its bytes arrived. A source
// that stopped answering (DeviceStoppedAnswering) is not asked again. Invalid arguments read nothing: result
// kInvalidParameter, every sector unreadable.
SalvagedRead ReadSectorsSalvaging(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                                  int32_t sectorSize, int32_t pieceSectors,
                                  std::vector<uint8_t>* readable = nullptr);

// The same after the caller's own read of these sectors failed with `arrived` sectors in the
// buffer (a read in one request, say, which costs one system call while the disk is healthy):
// only what did not arrive is read again. The result's code is 0 when every sector came in the
// end (the first failure was passing).
SalvagedRead SalvageFailedRead(DiskHandle* disk, void* buffer, uint64_t start, int32_t count,
                               int32_t sectorSize, int32_t pieceSectors, int32_t arrived,
                               std::vector<uint8_t>* readable = nullptr);
