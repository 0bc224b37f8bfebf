#pragma once
// Reads the source for the deep-scan sweep. A thread of its own asks the system to read ahead
// of the sweep in large sequential blocks, so that a disk keeps streaming while the sweep
// classifies; the sweep's 64 KiB requests are then read into its own (cache-warm) buffer. A
// request that fails is read again sector by sector, so that the readable sectors around a bad
// one are still swept.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/sector_reader.h"

class SweepReader {
 public:
  SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors = 0, size_t depth = 8);
  ~SweepReader();
  SweepReader(const SweepReader&) = delete;
  SweepReader& operator=(const SweepReader&) = delete;

  // Starts reading ahead at absolute sector `start` up to (not including) `end`.
  void Begin(uint64_t start, uint64_t end);

  // Copies `count` sectors at absolute sector `start` into buffer. `readable` gets one flag per
  // sector (0 where the sector could not be read: its bytes are zeros). Returns the number of
  // sectors served, which is less than count only past the end of the source.
  int32_t Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable);

  // Read, with *data = buffer and *flags null when every sector was read, else the flags.
  int32_t View(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable,
               const uint8_t** data, const uint8_t** flags);

  uint64_t unreadableSectors() const { return unreadable_; }

 private:
  void Stop();
  void ReadAhead();

  DiskHandle* disk_;
  int32_t sectorSize_;
  uint32_t blockSectors_;
  size_t depth_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  bool stop_ = false;
  uint64_t windowEnd_ = 0;
  uint64_t wanted_ = 0;  // the sector after the sweep's last request
  uint64_t ahead_ = 0;   // read-ahead asked for up to here
  uint64_t unreadable_ = 0;
};
