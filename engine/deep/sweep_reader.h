#pragma once
// Reads the source for the deep-scan sweep. Two threads of its own (four past the cache) read
// the swept range ahead in large sequential blocks into a ring of slots, each block by one of
// them, while the sweep classifies (one thread alone spends most of its time copying out of the
// page cache); the sweep's requests and carving's read-ons are both served in place from those
// slots, so that a long carved file is read once, by the read-ahead, and the disk keeps
// streaming; the sweep's blocks stay while a read-on runs ahead within the ring. A slot that
// cannot be read whole is not lent: the sweep's request there is read again sector by
// sector, so that the readable sectors around a bad one are still swept. On a block device the
// blocks are read past the system's cache (O_DIRECT into the aligned slots), so that a sweep
// of a whole disk does not push the user's own files out of memory.
// A request that fails whole starts a bad stretch: the reader skips ahead in growing steps to
// where the disk answers again, then comes back through the stretch in small reads (trimmed
// from the ends of each piece that fails), so that the stretch costs few reads per MiB; a disk
// that stopped answering (the system says so, its size is 0, a sector read before fails too, or
// every read over many MB fails) ends the reading: sourceGone().
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/carving/carve_context.h"
#include "engine/core/failing_reads.h"
#include "engine/core/sector_reader.h"
#include "engine/core/sweep_consumer.h"

class SweepReader : public SweptSectorLender {
 public:
  // blockSectors: sectors read ahead in one request (default 1 MiB); slots: blocks in the ring
  // (at least 3: the sweep's, the read-on's and one being read; default 8, 12 past the cache);
  // readers: threads reading ahead (default 2, 4 past the cache).
  SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors = 0, uint32_t slots = 0,
              uint32_t readers = 0);
  ~SweepReader();
  SweepReader(const SweepReader&) = delete;
  SweepReader& operator=(const SweepReader&) = delete;

  // The sweep goes on at absolute sector `start` up to (not including) `end`. When that is the
  // range expected next, what was read ahead of it is kept; otherwise reading starts afresh.
  void Begin(uint64_t start, uint64_t end);
  // A range the sweep will take next, after the last one begun or expected (ranges go
  // forward): the read-ahead goes on into it, so that small extents do not wait for reads.
  void Expect(uint64_t start, uint64_t end);
  size_t expectedRanges();

  // Copies `count` sectors at absolute sector `start` into buffer. `readable` gets one flag per
  // sector (0 where the sector could not be read: its bytes are zeros). Returns the number of
  // sectors served, which is less than count only past the end of the source.
  int32_t Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable);

  // As Read, but *data points into the reader's memory and *flags (null when every sector was
  // read) to the per-sector flags, both valid until the next View or Read. `buffer` is not used.
  int32_t View(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable,
               const uint8_t** data, const uint8_t** flags);

  // Sectors that one clean block of the ring holds (waiting for the read-ahead when it is
  // about to read them), else sectors outside the swept ranges from a small cache of the last
  // read-ons' blocks (read-ons past a small free extent run into allocated space, and the next
  // carve reads the same sectors again); null when they cannot be read whole. The pointer stays
  // valid until the next Borrow, View or Read; the sweep's view stays valid across borrows.
  const uint8_t* Borrow(const DiskHandle* disk, int32_t sectorSize, uint64_t sector,
                        uint32_t count) override;

  uint64_t unreadableSectors() const { return unreadable_; }
  // The disk stopped answering: every request from then on is given as unreadable without a
  // read, and the sweep is to end.
  bool sourceGone() const { return gone_; }
  // Reads the fallback requests made in all (for tests: a bad stretch costs few reads).
  uint64_t fallbackReads() const { return fallbackReads_; }
  // Whether the blocks are read past the system's cache.
  bool readsDirect() const { return directUnit_ != 0; }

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

  enum class SlotState { kFree, kReading, kReady };

  // A block of the ring: `count` sectors from `start`, that is the block and the first
  // sectors of the next one, so that a request never falls between two slots. Only `body`
  // sectors are read; when the next block follows in the same range, its first sectors are
  // copied in from that block's slot once it has arrived (`stitch` until then), so that no
  // sector is read twice.
  struct Slot {
    AlignedBytes bytes;
    uint64_t start = 0;
    uint32_t count = 0;
    uint32_t body = 0;
    SlotState state = SlotState::kFree;
    bool clean = false;
    bool stitch = false;
    bool stitching = false;  // the tail is being copied in
    uint32_t pins = 0;       // copies in flight from or into it: it stays
    uint64_t generation = 0;
  };

  // The sweep's own copy of a request that no clean slot holds.
  struct Fallback {
    AlignedBytes bytes;
    std::vector<uint8_t> flags;
  };

  struct Range {
    uint64_t start, end;
  };

  // A block of read-on sectors outside the ring, at a multiple of its size.
  struct CachedBlock {
    AlignedBytes bytes;
    uint64_t block = UINT64_MAX;
    uint64_t lastUse = 0;
  };

  static constexpr size_t kAdvisedRanges = 4;

  void Stop();
  void Advise(const Range& range);
  bool HasWork();
  uint64_t SweepEnd() const;
  bool HelpWanted() const;
  void Work(bool helper);
  bool Needed(const Slot& slot, size_t index) const;
  size_t FreeSlots() const;
  int FreeSlot() const;
  int Covering(uint64_t start, uint32_t count, bool* coming) const;
  bool NextBlockComing(uint64_t seam) const;
  bool Reading() const;
  bool Stitching() const;
  bool ReadAheadReaches(uint64_t start, uint32_t count) const;
  void WaitForReadAhead(std::unique_lock<std::mutex>& lock);
  int Acquire(std::unique_lock<std::mutex>& lock, uint64_t start, uint32_t count, bool restartBehind);
  int ReadSlotHere(std::unique_lock<std::mutex>& lock, uint64_t start);
  uint32_t Plan(Slot* slot, uint64_t start);
  bool ReadInto(Slot* slot, uint64_t start, uint32_t count);
  void Arrived(std::unique_lock<std::mutex>& lock, size_t index, bool clean);
  void StitchFrom(std::unique_lock<std::mutex>& lock, Slot* slot, Slot* next);
  void Restart(uint64_t start);
  void WakeWorkerIfRoom(bool urgent = false);
  void ReadFallback(uint64_t start, uint32_t count, uint64_t rangeEnd);
  void MeasureBadStretch(uint64_t start, uint32_t count, uint64_t rangeEnd);
  StretchRead CountedRead(uint8_t* buffer, uint64_t start, uint32_t count);
  const uint8_t* BorrowCached(uint64_t sector, uint32_t count);
  const CachedBlock* CachedBlockAt(uint64_t block);

  DiskHandle* disk_;
  DiskHandle direct_;         // the same block device opened for direct reads
  uint64_t directUnit_ = 0;   // its logical block size; 0: no direct reads
  int32_t sectorSize_;
  uint32_t blockSectors_;
  uint32_t overlapSectors_;
  std::vector<Slot> slots_;
  Fallback fallback_;
  // The read-on cache: blocks of one read-on's size; the same sectors come back within a few
  // read-ons. Used by the sweep's thread only.
  static constexpr size_t kCachedBlocks = 16;
  std::unique_ptr<CachedBlock[]> cache_;
  AlignedBytes cacheJoin_;          // a read-on that spans two cached blocks
  uint64_t cacheClock_ = 0;

  std::mutex mutex_;
  std::condition_variable workerWake_;   // the first reader
  std::condition_variable helperWake_;   // the others
  std::condition_variable sweepWake_;
  uint32_t readers_ = 1;
  std::vector<std::thread> workers_;
  bool stop_ = false;
  uint32_t workersWaiting_ = 0;
  uint32_t helpersWaiting_ = 0;
  bool sweepWaiting_ = false;
  uint64_t generation_ = 0;  // a restart makes reads in flight stale
  std::deque<Range> ranges_;  // the sweep's range, then the ones expected after it
  size_t readIndex_ = 0;      // the range the read-ahead is in
  uint64_t advisedUntil_ = 0;  // the system was asked for the expected ranges up to here
  uint64_t nextStart_ = 0;    // where the read-ahead reads its next block
  uint64_t lowMark_ = 0;     // nothing before this sector is asked for again (but the pinned slots)
  int viewSlot_ = -1;        // the slot the sweep's view points into
  int borrowSlot_ = -1;      // the slot the last read-on points into
  uint64_t unreadable_ = 0;
  // The bad stretch the sweep is in, up to where the disk answered again (sweep's thread).
  uint64_t badUntil_ = 0;
  bool haveReadSector_ = false;
  uint64_t lastReadSector_ = 0;  // a sector that was read, to tell a gone disk by
  bool gone_ = false;
  uint64_t fallbackReads_ = 0;
  std::vector<uint8_t> probe_;  // the skip-ahead's reads
};
