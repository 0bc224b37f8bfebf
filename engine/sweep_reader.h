#pragma once
// Reads the source for the deep-scan sweep. A thread of its own asks the system to read ahead
// of the sweep in large sequential blocks, so that a disk keeps streaming while the sweep
// classifies. The sweep's requests are served in place from a window that is read in one go
// and lent to carving's read-ons, so that the bytes just after a carved file's first sector
// are not read a second time. A window that cannot be read whole shrinks to the request, which
// is then read again sector by sector, so that the readable sectors around a bad one are still
// swept.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/carve_context.h"
#include "engine/sector_reader.h"

class SweepReader : public CarveSectorLender {
 public:
  SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors = 0, size_t depth = 8,
              uint32_t windowSectors = 0);
  ~SweepReader();
  SweepReader(const SweepReader&) = delete;
  SweepReader& operator=(const SweepReader&) = delete;

  // Starts reading ahead at absolute sector `start` up to (not including) `end`.
  void Begin(uint64_t start, uint64_t end);

  // Copies `count` sectors at absolute sector `start` into buffer. `readable` gets one flag per
  // sector (0 where the sector could not be read: its bytes are zeros). Returns the number of
  // sectors served, which is less than count only past the end of the source.
  int32_t Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable);

  // As Read, but *data points into the window and *flags (null when every sector was read) to
  // the per-sector flags, both valid until the next View or Read. `buffer` is not used.
  int32_t View(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable,
               const uint8_t** data, const uint8_t** flags);

  // Sectors of a window that was read without error, from inside the window up to one 64 KiB
  // chunk past its end (read onto its end then). Never moves the window, so pointers handed out
  // before stay valid.
  const uint8_t* Borrow(const DiskHandle* disk, int32_t sectorSize, uint64_t sector,
                        uint32_t count) override;

  uint64_t unreadableSectors() const { return unreadable_; }

 private:
  void Stop();
  void ReadAhead();
  void NoteWanted(uint64_t until);
  void Fill(uint64_t start, uint32_t need);

  DiskHandle* disk_;
  int32_t sectorSize_;
  uint32_t blockSectors_;
  size_t depth_;
  uint32_t windowSectors_;
  uint32_t spareSectors_;  // room past the window for a read-on

  std::vector<uint8_t> window_;
  std::vector<uint8_t> windowFlags_;  // per sector, only when the window is not clean
  uint64_t windowStart_ = 0;
  uint32_t windowCount_ = 0;
  bool windowClean_ = false;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  bool stop_ = false;
  uint64_t rangeEnd_ = 0;  // end of the range being swept
  uint64_t wanted_ = 0;  // the sector after the sweep's last request
  uint64_t ahead_ = 0;   // read-ahead asked for up to here
  uint64_t unreadable_ = 0;
};
