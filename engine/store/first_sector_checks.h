#pragma once
// The content checks of the files a quick scan lists, made after the listing: each file's first
// data sector, scattered over the volume, is read in position order, what the system holds in
// memory first without waiting, the rest with the next reads queued, so that a disk works on
// many at a time instead of seeking for one after the other. The files whose content
// contradicts their extension get their check set to 0 in the store.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/sector_reader.h"
#include "engine/store/scan_result_store.h"

class FirstSectorChecks {
 public:
  // Sectors of `sectorBytes` bytes at absolute byte offsets of `disk`, read in units of `unit`
  // bytes (the DiskHandle's sector size); both a multiple of unit.
  FirstSectorChecks(DiskHandle* disk, uint32_t unit, uint32_t sectorBytes);

  // A listed file: its record, its first data sector's byte offset on the disk, and what the
  // check needs to know of it (handed back to the check).
  void Add(uint32_t recordIndex, uint64_t diskByte, std::string extension);
  bool empty() const { return pending_.empty(); }

  struct Pending {
    uint64_t diskByte;
    uint32_t recordIndex;
    std::string extension;
  };
  // Reads every sector and asks `check` (1 plausible, 0 not); a sector that cannot be read
  // leaves its file's check as it is. Then forgets them.
  void Run(const std::function<uint32_t(const Pending&, const uint8_t*)>& check,
           CScanResultStore* store);

  // The read requests of the last Run: pieces the system held in memory, pieces read from the
  // disk, and the sectors read alone after a piece that failed.
  struct Reads {
    uint64_t cached = 0, uncached = 0, alone = 0;
  };
  const Reads& reads() const { return reads_; }

 private:
  struct Piece {
    uint64_t start, end;
    size_t first, last;  // pending_[first, last)
  };
  bool ReadCached(const Piece& piece, uint8_t* out) const;
  void WillRead(const Piece& piece) const;
  bool Read(uint64_t byte, uint64_t length, uint8_t* out) const;

  DiskHandle* disk_;
  uint32_t unit_;
  uint32_t sectorBytes_;
  std::vector<Pending> pending_;
  Reads reads_;
};
