#pragma once
// Reads the source ahead of the deep-scan sweep on its own thread, in large sequential blocks,
// and serves the sweep's 64 KiB requests from memory. A block that fails to read is read again
// sector by sector, so that the readable sectors around a bad one are still swept.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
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
  // sectors served, which is less than count only past the end of the source. Requests that move
  // forward are served from the read-ahead; any other request restarts it there.
  int32_t Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable);

  // The same sectors without a copy when they lie in one read-ahead block: *data points into
  // it (else into buffer, filled as Read does) and stays valid until the next call. *flags is
  // null when every sector was read, else one flag per sector as in Read.
  int32_t View(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable,
               const uint8_t** data, const uint8_t** flags);

  uint64_t unreadableSectors() const { return unreadable_; }

 private:
  struct Block {
    uint64_t start = 0;
    uint32_t sectors = 0;
    uint32_t unreadable = 0;
    size_t capacity = 0;
    std::unique_ptr<uint8_t[]> data;  // not zeroed: a read fills it, a failed sector is zeroed
    std::vector<uint8_t> readable;
  };

  void Stop();
  void Produce(uint64_t start, uint64_t end, uint64_t generation);
  std::unique_ptr<Block> ReadBlock(uint64_t start, uint32_t sectors);
  // Drops blocks before `start`; waits for the block holding it. Null when it will never come.
  Block* BlockFor(uint64_t start);
  // The block holding `at`, restarting the read-ahead where needed; null past the source.
  Block* ServingBlock(uint64_t at);
  void Recycle(std::unique_ptr<Block> block);  // with mutex_ held

  DiskHandle* disk_;
  int32_t sectorSize_;
  uint32_t blockSectors_;
  size_t depth_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::unique_ptr<Block>> blocks_;
  std::vector<std::unique_ptr<Block>> spare_;  // read blocks kept for reuse
  std::thread producer_;
  bool stop_ = false;
  bool producerDone_ = true;
  uint64_t generation_ = 0;
  uint64_t windowStart_ = 0;
  uint64_t windowEnd_ = 0;
  uint64_t producedEnd_ = 0;
  uint64_t unreadable_ = 0;
};
