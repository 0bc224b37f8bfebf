#pragma once
// Reads the source for the deep-scan sweep. The sweep's requests are served in place from a
// window that is read in one go; a thread of its own reads the next window while the sweep
// classifies the current one, and asks the system to read further ahead in large sequential
// blocks, so that a disk keeps streaming. The current window is lent to carving's read-ons, so
// that the bytes just after a carved file's first sector are not read a second time. A window
// that cannot be read whole shrinks to the request, which is then read again sector by sector,
// so that the readable sectors around a bad one are still swept.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/core/sector_reader.h"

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

  // Sectors of the current window, or of the next one once it is read, when that window was
  // read without error; or from inside the current window up to one 64 KiB chunk past its end
  // (read onto its end then). Never moves a window, so pointers handed out before stay valid
  // until the next View or Read.
  const uint8_t* Borrow(const DiskHandle* disk, int32_t sectorSize, uint64_t sector,
                        uint32_t count) override;

  uint64_t unreadableSectors() const { return unreadable_; }

 private:
  // Page-aligned bytes: the system copies into a buffer that is not cache-line aligned several
  // times slower.
  class AlignedBytes {
   public:
    AlignedBytes() = default;
    ~AlignedBytes();
    AlignedBytes(const AlignedBytes&) = delete;
    AlignedBytes& operator=(const AlignedBytes&) = delete;
    void resize(size_t size);  // contents are not kept
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

   private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
  };

  struct Window {
    AlignedBytes bytes;
    std::vector<uint8_t> flags;  // per sector, only when the window is not clean
    uint64_t start = 0;
    uint32_t count = 0;
    bool clean = false;
  };

  void Stop();
  void Work();
  void NoteWanted(uint64_t until);
  uint32_t SpanAt(uint64_t start, uint32_t need) const;
  void Fill(Window* w, uint64_t start, uint32_t need);
  void WaitForPrefetch(std::unique_lock<std::mutex>& lock);
  void Prefetch(uint64_t start);
  void Switch(uint64_t start, uint32_t need);

  DiskHandle* disk_;
  int32_t sectorSize_;
  uint32_t blockSectors_;
  size_t depth_;
  uint32_t windowSectors_;
  uint32_t overlapSectors_;  // a window also holds this much of the next, for a request there
  uint32_t spareSectors_;    // room past the window for a read-on

  Window windows_[2];
  int held_ = 0;  // the sweep's window; the other one is the worker's

  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread worker_;
  bool stop_ = false;
  // Written under the mutex; atomic so that a waiter can spin on them for a moment before it
  // sleeps (a window takes a fraction of a millisecond, not much more than a sleep and a wake-up).
  std::atomic<bool> prefetchWanted_{false};  // the worker is to read the other window at prefetchStart_
  std::atomic<bool> prefetchRunning_{false};
  bool prefetchDone_ = false;     // the other window holds what was read at prefetchStart_
  uint64_t prefetchStart_ = 0;
  uint64_t rangeEnd_ = 0;  // end of the range being swept
  uint64_t wanted_ = 0;    // the sector after the sweep's window
  uint64_t ahead_ = 0;     // read-ahead asked for up to here
  uint64_t unreadable_ = 0;
};
