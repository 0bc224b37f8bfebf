#include "engine/deep/sweep_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
// Large enough that a system call costs little against the copy, small enough that a block
// is still in cache when the sweep gets to it.
constexpr uint32_t kBlockBytes = 1u << 20;
constexpr uint32_t kDefaultSlots = 8;
constexpr uint32_t kMinimumSlots = 3;
// Two reads in flight keep up with the page cache's copy and with a disk's queue; more only
// contend for the ring.
constexpr uint32_t kDefaultReaders = 2;
// Past the cache a read costs the processor next to nothing, and a disk streams best with
// more requests queued than two.
constexpr uint32_t kDirectSlots = 12;
constexpr uint32_t kDirectReaders = 4;
constexpr size_t kAlignment = 4096;
constexpr uint64_t kAdviceLimitBytes = 4ull << 20;
// A bad stretch is read again in pieces of this size (a piece that fails is trimmed).
constexpr uint32_t kStretchPieceBytes = 16384;
// Skips over a bad stretch grow up to this size.
constexpr uint64_t kMaxSkipBytes = 16ull << 20;
// A stretch this long whose every read failed: the disk stopped answering.
constexpr uint64_t kGoneStretchBytes = 64ull << 20;
// From a stretch this long on, a sector read before is read again (and again at every doubling):
// when it fails too, the disk stopped answering.
constexpr uint64_t kProbeStretchBytes = 1ull << 20;
}

SweepReader::AlignedBytes::~AlignedBytes() { std::free(data_); }

void SweepReader::AlignedBytes::resize(size_t size) {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  const size_t rounded = std::max<size_t>(kAlignment, (size + kAlignment - 1) / kAlignment * kAlignment);
  data_ = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = size;
}

SweepReader::SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors, uint32_t slots,
                         uint32_t readers)
    : disk_(disk),
      sectorSize_(sectorSize > 0 ? sectorSize : 512),
      blockSectors_(blockSectors ? blockSectors : kBlockBytes / static_cast<uint32_t>(sectorSize_)),
      overlapSectors_(std::max<uint32_t>(1, kCarveBufferBytes / static_cast<uint32_t>(sectorSize_))) {
  if (blockSectors_ == 0) blockSectors_ = 1;
  if (disk_->device.IsBlockDevice() &&
      direct_.device.OpenBlockDeviceForDirectReads(disk_->device) == 0) {
    direct_.totalSectors = disk_->totalSectors;
    directUnit_ = direct_.device.LogicalBlockSize();
    if (directUnit_ > kAlignment) directUnit_ = 0;  // the slots are aligned to a page only
  }
  if (slots == 0) slots = directUnit_ != 0 ? kDirectSlots : kDefaultSlots;
  if (readers == 0) readers = directUnit_ != 0 ? kDirectReaders : kDefaultReaders;
  slots_ = std::vector<Slot>(std::max(slots, kMinimumSlots));
  readers_ = std::clamp<uint32_t>(readers, 1, static_cast<uint32_t>(slots_.size()) - 2);
  const size_t bytes = (static_cast<size_t>(blockSectors_) + overlapSectors_) * static_cast<size_t>(sectorSize_);
  for (Slot& slot : slots_) slot.bytes.resize(bytes);
}

SweepReader::~SweepReader() { Stop(); }

void SweepReader::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  workerWake_.notify_all();
  helperWake_.notify_all();
  if (!workers_.empty()) {
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
    if (disk_->device.fd() >= 0) posix_fadvise(disk_->device.fd(), 0, 0, POSIX_FADV_NORMAL);
  }
  stop_ = false;
}

void SweepReader::Begin(uint64_t start, uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    end = std::max(start, std::min(end, disk_->totalSectors));
    viewSlot_ = -1;
    borrowSlot_ = -1;
    lowMark_ = start;
    if (ranges_.size() > 1 && ranges_[1].start == start && ranges_[1].end == end) {
      // The range that was expected: what was read ahead of it stays.
      ranges_.pop_front();
      if (readIndex_ > 0) {
        --readIndex_;
      } else {
        nextStart_ = start;
      }
      WakeWorkerIfRoom();
    } else {
      ranges_.assign(1, Range{start, end});
      Restart(start);
      WakeWorkerIfRoom(true);
    }
  }
  if (workers_.empty()) {
    // The system's own read-ahead, made wider for this handle, keeps a disk streaming while a
    // block is copied (asking for each block ahead of time only cost: the reads then waited on
    // the advice).
    if (disk_->device.fd() >= 0) posix_fadvise(disk_->device.fd(), 0, 0, POSIX_FADV_SEQUENTIAL);
    for (uint32_t i = 0; i < readers_; ++i) workers_.emplace_back([this, i] { Work(i > 0); });
  }
}

void SweepReader::Expect(uint64_t start, uint64_t end) {
  std::lock_guard lock(mutex_);
  end = std::min(end, disk_->totalSectors);
  if (ranges_.empty() || start >= end || start < ranges_.back().end) return;
  ranges_.push_back(Range{start, end});
  WakeWorkerIfRoom();
}

size_t SweepReader::expectedRanges() {
  std::lock_guard lock(mutex_);
  return ranges_.empty() ? 0 : ranges_.size() - 1;
}

// Moves the read-ahead on to the next range when it is through with one; false when it has
// read everything it knows of.
bool SweepReader::HasWork() {
  while (readIndex_ < ranges_.size() && nextStart_ >= ranges_[readIndex_].end) {
    if (++readIndex_ < ranges_.size()) nextStart_ = ranges_[readIndex_].start;
  }
  return readIndex_ < ranges_.size();
}

uint64_t SweepReader::SweepEnd() const { return ranges_.empty() ? 0 : ranges_.front().end; }

// A slot is kept while the sweep or a read-on points into it, while it is being read, and
// while a request at or after the low mark could still be served from it.
bool SweepReader::Needed(const Slot& slot, size_t index) const {
  if (slot.state == SlotState::kFree) return false;
  if (slot.state == SlotState::kReading || slot.pins != 0) return true;
  if (static_cast<int>(index) == viewSlot_ || static_cast<int>(index) == borrowSlot_) return true;
  return slot.start + std::min(slot.count, blockSectors_) > lowMark_;
}

size_t SweepReader::FreeSlots() const {
  size_t free = 0;
  for (size_t i = 0; i < slots_.size(); ++i)
    if (!Needed(slots_[i], i)) ++free;
  return free;
}

int SweepReader::FreeSlot() const {
  for (size_t i = 0; i < slots_.size(); ++i)
    if (slots_[i].state == SlotState::kFree) return static_cast<int>(i);
  for (size_t i = 0; i < slots_.size(); ++i)
    if (!Needed(slots_[i], i)) return static_cast<int>(i);
  return -1;
}

// The ready slot that holds the whole request: a clean one first; else, when a slot being read
// for the current range, or one whose tail is still to come, will hold it (it may come clean),
// -1 with *coming set; else one that failed.
int SweepReader::Covering(uint64_t start, uint32_t count, bool* coming) const {
  int ready = -1;
  *coming = false;
  for (size_t i = 0; i < slots_.size(); ++i) {
    const Slot& slot = slots_[i];
    if (slot.state == SlotState::kFree || start < slot.start) continue;
    const uint64_t into = start - slot.start;
    if (slot.state == SlotState::kReady && into <= slot.count && count <= slot.count - into) {
      if (slot.clean) return static_cast<int>(i);
      if (ready < 0) ready = static_cast<int>(i);
      continue;
    }
    if (slot.generation != generation_) continue;
    if (slot.state == SlotState::kReading && into <= slot.count && count <= slot.count - into) {
      *coming = true;
    } else if (slot.stitch) {
      const uint64_t reach = uint64_t{slot.body} + overlapSectors_;
      if (into <= reach && count <= reach - into &&
          (slot.stitching || NextBlockComing(slot.start + slot.body)))
        *coming = true;
    }
  }
  return *coming ? -1 : ready;
}

// Whether the block that starts at `seam` is being read, or is the next the read-ahead reads,
// or is in and clean: its first sectors are then copied in once the block before has arrived
// (the readers finish in any order) or once the arrival that copies tails in gets to it (it
// lets go of the lock for each).
bool SweepReader::NextBlockComing(uint64_t seam) const {
  if (nextStart_ == seam && readIndex_ < ranges_.size()) return true;
  for (const Slot& slot : slots_) {
    if (slot.start != seam) continue;
    if (slot.state == SlotState::kReading && slot.generation == generation_) return true;
    if (slot.state == SlotState::kReady && slot.clean) return true;
  }
  return false;
}

bool SweepReader::Reading() const {
  for (const Slot& slot : slots_)
    if (slot.state == SlotState::kReading) return true;
  return false;
}

bool SweepReader::Stitching() const {
  for (const Slot& slot : slots_)
    if (slot.stitching) return true;
  return false;
}

// Waits for the slot that holds the request. A request the ring does not hold is read here
// into a slot of its own, and the read-ahead goes on after it, when it lies ahead of the
// read-ahead (or, for the sweep, anywhere) and fits one slot; otherwise -1. Reading it here
// costs less than handing it to the read-ahead and waiting, above all for a small extent.
int SweepReader::Acquire(std::unique_lock<std::mutex>& lock, uint64_t start, uint32_t count,
                         bool restartBehind) {
  while (true) {
    bool coming = false;
    int found = Covering(start, count, &coming);
    // A slot with a bad sector elsewhere does not stand in the way of a request ahead of the
    // read-ahead, which may well read clean on its own.
    if (found >= 0 && !slots_[found].clean && start >= nextStart_) found = -1;
    if (found >= 0) return found;
    if (!coming) {
      const uint64_t end = SweepEnd();
      const bool fits = !workers_.empty() && start < end && count <= end - start &&
                        count <= blockSectors_ + overlapSectors_;
      if (!fits || (start < nextStart_ && !restartBehind)) return -1;
      // A read-on just ahead of the read-ahead waits for it: read here, it would let go of
      // the blocks between the sweep and itself, which the sweep then reads again.
      if (!restartBehind && ReadAheadReaches(start, count)) {
        WaitForReadAhead(lock);
        continue;
      }
      // The slot read holds the request, or holds it once the next block's first sectors are in.
      if (ReadSlotHere(lock, start) < 0) return -1;
      continue;
    }
    // A tail that waits for the next block while the ring has no room to read it (a read-on
    // ahead of the sweep's blocks): the read-on gets its way, as when it runs past the ring. A
    // tail being copied in needs no room.
    if (lowMark_ < start && !Reading() && !Stitching() && FreeSlot() < 0) lowMark_ = start;
    WaitForReadAhead(lock);
  }
}

void SweepReader::WaitForReadAhead(std::unique_lock<std::mutex>& lock) {
  sweepWaiting_ = true;
  WakeWorkerIfRoom(true);
  sweepWake_.wait(lock);
  sweepWaiting_ = false;
}

// Whether the read-ahead, going on from where it is in the sweep's range, reads a slot that
// holds the request (which lies in that range) before the ring is full.
bool SweepReader::ReadAheadReaches(uint64_t start, uint32_t count) const {
  if (readIndex_ != 0 || start < nextStart_) return false;
  const uint64_t blocks = (start - nextStart_) / blockSectors_;
  const uint64_t into = (start - nextStart_) % blockSectors_;
  if (into + count > uint64_t{blockSectors_} + overlapSectors_) return false;
  // A request over the block's end takes the next block's first sectors too.
  const bool tail = into + count > blockSectors_ && blockSectors_ >= overlapSectors_;
  return blocks + (tail ? 2 : 1) <= FreeSlots();
}

int SweepReader::ReadSlotHere(std::unique_lock<std::mutex>& lock, uint64_t start) {
  // Behind the read-ahead (the sweep came back into the span of a carved file that the
  // read-ons went through): what was read ahead stays, and the request takes a slot that
  // nothing needs any more.
  int index = start < nextStart_ && start < SweepEnd() ? FreeSlot() : -1;
  uint32_t count = 0;
  if (index >= 0) {
    Slot& slot = slots_[static_cast<size_t>(index)];
    slot.start = start;
    slot.count = count = static_cast<uint32_t>(
        std::min<uint64_t>(blockSectors_ + overlapSectors_, SweepEnd() - start));
    slot.body = count;
    slot.state = SlotState::kReading;
    slot.clean = false;
    slot.stitch = false;
    slot.generation = generation_;
  } else {
    // What was read ahead is let go: nothing before this request is wanted any more (a
    // read-on this far ahead belongs to a file the sweep then steps over).
    Restart(start);
    lowMark_ = start;
    index = FreeSlot();
    if (index < 0) return -1;
    count = Plan(&slots_[static_cast<size_t>(index)], start);
  }
  Slot& slot = slots_[static_cast<size_t>(index)];
  WakeWorkerIfRoom();
  lock.unlock();
  const bool ok = ReadInto(&slot, start, count);
  lock.lock();
  Arrived(lock, static_cast<size_t>(index), ok);
  return index;
}

// A slot's block is in: it is lent from now on, and the tails that wait for its first sectors
// (or that it waits for) are copied in.
void SweepReader::Arrived(std::unique_lock<std::mutex>& lock, size_t index, bool clean) {
  Slot& slot = slots_[index];
  slot.state = SlotState::kReady;
  slot.clean = clean;
  for (Slot& other : slots_) {
    if (&other == &slot || other.state != SlotState::kReady) continue;
    if (other.stitch && !other.stitching && other.start + other.body == slot.start)
      StitchFrom(lock, &other, &slot);
    if (slot.stitch && !slot.stitching && slot.start + slot.body == other.start)
      StitchFrom(lock, &slot, &other);
  }
}

// Copies the first sectors of the next block into the slot's tail, outside the lock (both
// slots stay put meanwhile: the sweep's requests go on being served); a next block with a bad
// sector gives nothing (a request over the seam is then read on its own).
void SweepReader::StitchFrom(std::unique_lock<std::mutex>& lock, Slot* slot, Slot* next) {
  if (!next->clean) {
    slot->stitch = false;
    return;
  }
  const uint32_t sectors = std::min(overlapSectors_, next->count);
  const size_t ss = static_cast<size_t>(sectorSize_);
  slot->stitching = true;
  ++slot->pins;
  ++next->pins;
  lock.unlock();
  std::memcpy(slot->bytes.data() + static_cast<size_t>(slot->body) * ss, next->bytes.data(), sectors * ss);
  lock.lock();
  --slot->pins;
  --next->pins;
  slot->stitching = false;
  slot->stitch = false;
  slot->count = slot->body + sectors;
  if (sweepWaiting_) sweepWake_.notify_one();
}

// True when the slot's block arrived whole. On a block device the read goes past the system's
// cache where the block lies on whole logical blocks; a direct read that fails is tried again
// through the cache, whose answer stands (a bad sector is then read again sector by sector).
bool SweepReader::ReadInto(Slot* slot, uint64_t start, uint32_t count) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  int32_t got = 0;
  if (directUnit_ != 0 && (start * ss) % directUnit_ == 0 && (count * ss) % directUnit_ == 0 &&
      ReadSectorsInOneRequest(&direct_, slot->bytes.data(), start, static_cast<int32_t>(count),
                              sectorSize_, &got) == 0 &&
      got == static_cast<int32_t>(count))
    return true;
  return ReadSectorsInOneRequest(disk_, slot->bytes.data(), start, static_cast<int32_t>(count),
                                 sectorSize_, &got) == 0 &&
         got == static_cast<int32_t>(count);
}

// Gives the slot the next block at `start` and moves the read-ahead past it. A slot reads on
// past the end of its last range for as far as a read-on of carving reaches (the overlap),
// and a range that starts within that reach (and inside the block) is read in the same slot:
// free space is often many small extents a few KiB apart, and so one read, and one hand-over
// to the sweep, serves many of them, and the read-ons that run into the gaps find them read.
uint32_t SweepReader::Plan(Slot* slot, uint64_t start) {
  const uint64_t blockEnd = start + blockSectors_;
  uint64_t end = std::min(ranges_[readIndex_].end, blockEnd);
  while (readIndex_ + 1 < ranges_.size() && ranges_[readIndex_ + 1].start < blockEnd &&
         ranges_[readIndex_ + 1].start - end <= overlapSectors_) {
    ++readIndex_;
    end = std::min(ranges_[readIndex_].end, blockEnd);
  }
  slot->start = start;
  slot->state = SlotState::kReading;
  slot->clean = false;
  slot->generation = generation_;
  nextStart_ = end;
  // The range goes on into the next block: its first sectors come from there.
  slot->stitch = end == blockEnd && ranges_[readIndex_].end > blockEnd && blockSectors_ >= overlapSectors_;
  if (slot->stitch) {
    slot->count = slot->body = blockSectors_;
    return slot->count;
  }
  const uint64_t tail = std::min(ranges_[readIndex_].end + overlapSectors_, disk_->totalSectors);
  slot->count = slot->body = static_cast<uint32_t>(std::min(blockEnd + overlapSectors_, tail) - start);
  return slot->count;
}

// The read-ahead goes on at `start`: what it read for other places is let go (but the slots
// pointed into), and a read in flight is dropped when it arrives.
void SweepReader::Restart(uint64_t start) {
  ++generation_;
  for (size_t i = 0; i < slots_.size(); ++i) {
    Slot& slot = slots_[i];
    if (slot.state == SlotState::kReady && slot.pins == 0 && static_cast<int>(i) != viewSlot_ &&
        static_cast<int>(i) != borrowSlot_)
      slot.state = SlotState::kFree;
  }
  readIndex_ = 0;
  nextStart_ = start;
}

// A wake-up per request would cost more than the request: the first reader is woken only when
// it sleeps, has something to do and room for a good part of the ring (or the sweep waits on
// it); the others only when the range has blocks for them too.
void SweepReader::WakeWorkerIfRoom(bool urgent) {
  if ((workersWaiting_ == 0 && helpersWaiting_ == 0) || !HasWork()) return;
  const size_t free = FreeSlots();
  if (free < (urgent ? 1 : slots_.size() / 2)) return;
  if (workersWaiting_ != 0) workerWake_.notify_one();
  if (helpersWaiting_ != 0 && free > 1 && HelpWanted()) helperWake_.notify_all();
}

// A second reader pays off only when more than one block is left to read: on a last small
// extent (one read) it only contends for the lock.
bool SweepReader::HelpWanted() const {
  return readIndex_ < ranges_.size() && ranges_.back().end - nextStart_ > blockSectors_;
}

// Reads the swept range ahead, block after block, into slots the sweep no longer needs. Each
// reader takes the next block; the blocks arrive in any order.
void SweepReader::Work(bool helper) {
  std::unique_lock lock(mutex_);
  while (true) {
    int index = -1;
    while (!stop_ && (!HasWork() || (helper && !HelpWanted()) || (index = FreeSlot()) < 0)) {
      if (helper) {
        ++helpersWaiting_;
        helperWake_.wait(lock);
        --helpersWaiting_;
      } else {
        ++workersWaiting_;
        workerWake_.wait(lock);
        --workersWaiting_;
      }
    }
    if (stop_) return;
    Slot& slot = slots_[static_cast<size_t>(index)];
    const uint64_t start = nextStart_;
    const uint32_t count = Plan(&slot, start);
    // Small extents give the system's read-ahead nothing to go on: the next ones are asked
    // for by name, so that a disk has them queued.
    Range advise[kAdvisedRanges];
    size_t advising = 0;
    for (size_t i = readIndex_ + 1; i < ranges_.size() && i <= readIndex_ + kAdvisedRanges; ++i) {
      if (ranges_[i].end <= advisedUntil_) continue;
      advise[advising++] = Range{std::max(ranges_[i].start, advisedUntil_), ranges_[i].end};
      advisedUntil_ = ranges_[i].end;
    }
    lock.unlock();
    for (size_t i = 0; i < advising; ++i) Advise(advise[i]);
    // The sweep does not touch a slot's bytes while it is being read.
    const bool ok = ReadInto(&slot, start, count);
    lock.lock();
    if (slot.generation != generation_) {
      slot.state = SlotState::kFree;
      slot.stitch = false;
    } else {
      Arrived(lock, static_cast<size_t>(index), ok);
    }
    if (sweepWaiting_) sweepWake_.notify_one();
  }
}

void SweepReader::Advise(const Range& range) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  const uint64_t sectors = std::min<uint64_t>(range.end - range.start, kAdviceLimitBytes / ss);
  disk_->device.WillRead(range.start * ss, sectors * ss);
}

StretchRead SweepReader::CountedRead(uint8_t* buffer, uint64_t start, uint32_t count) {
  ++fallbackReads_;
  return ReadStretch(disk_, buffer, start, count, sectorSize_);
}

// Reads a request on the sweep's own thread: whole when it can. A request that fails starts a
// bad stretch, which is measured by skipping ahead, and then read in small pieces.
void SweepReader::ReadFallback(uint64_t start, uint32_t count, uint64_t rangeEnd) {
  const size_t ss = static_cast<size_t>(sectorSize_);
  if (fallback_.bytes.size() < count * ss) fallback_.bytes.resize(count * ss);
  fallback_.flags.assign(count, 0);
  uint8_t* bytes = fallback_.bytes.data();
  // Past a disk that stopped answering nothing is read (nor counted as unreadable: it was
  // not swept).
  if (gone_) {
    std::memset(bytes, 0, count * ss);
    return;
  }
  if (start >= badUntil_) {
    const StretchRead outcome = CountedRead(bytes, start, count);
    if (outcome == StretchRead::kRead) {
      std::fill(fallback_.flags.begin(), fallback_.flags.end(), 1);
      haveReadSector_ = true;
      lastReadSector_ = start;
      return;
    }
    if (outcome == StretchRead::kFailed) MeasureBadStretch(start, count, rangeEnd);
    else gone_ = true;
    if (gone_) {
      std::memset(bytes, 0, count * ss);
      return;
    }
  }
  // Within the bad stretch: the pieces that read, and the sectors up to the bad ones.
  SkippedStretchReader pieces(disk_, sectorSize_, std::max<uint32_t>(1, kStretchPieceBytes / static_cast<uint32_t>(ss)),
                              lastReadSector_, haveReadSector_);
  if (pieces.Read(start, count, bytes, fallback_.flags.data()) == StretchRead::kSourceGone) gone_ = true;
  fallbackReads_ += pieces.reads();
  unreadable_ += pieces.unreadableSectors();
  if (pieces.haveKnown()) {
    haveReadSector_ = true;
    lastReadSector_ = pieces.known();
  }
}

// From a failed request at `start`: reads of its size further on, each step twice the last,
// until one arrives (the stretch ends before it), the range ends, or the disk is gone.
void SweepReader::MeasureBadStretch(uint64_t start, uint32_t count, uint64_t rangeEnd) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  const uint64_t goneAfter = kGoneStretchBytes / ss;
  uint64_t probeAfter = kProbeStretchBytes / ss;
  uint64_t step = count;
  uint64_t at = start + count;
  probe_.resize(static_cast<size_t>(count) * ss);
  while (true) {
    const uint64_t probe = at + step;
    if (probe >= rangeEnd) {
      badUntil_ = rangeEnd;
      return;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, rangeEnd - probe));
    const StretchRead outcome = CountedRead(probe_.data(), probe, n);
    if (outcome == StretchRead::kRead) {
      badUntil_ = probe;
      haveReadSector_ = true;
      lastReadSector_ = probe;
      return;
    }
    if (outcome == StretchRead::kSourceGone || probe + n - start >= goneAfter) {
      gone_ = true;
      return;
    }
    if (probe + n - start >= probeAfter && haveReadSector_) {
      ++fallbackReads_;
      if (!SectorStillReadable(disk_, lastReadSector_, sectorSize_)) {
        gone_ = true;
        return;
      }
      probeAfter *= 2;
    }
    at = probe + n;
    step = std::min<uint64_t>(step * 2, kMaxSkipBytes / ss);
  }
}

int32_t SweepReader::View(uint64_t start, int32_t count, uint8_t*, std::vector<uint8_t>* readable,
                          const uint8_t** data, const uint8_t** flags) {
  *data = nullptr;
  *flags = nullptr;
  if (count <= 0) return 0;
  const uint64_t avail = disk_->totalSectors > start ? disk_->totalSectors - start : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), avail));
  if (readable) readable->assign(static_cast<size_t>(count), 0);
  if (n == 0) return 0;
  int index = -1;
  uint64_t rangeEnd = 0;
  {
    std::unique_lock lock(mutex_);
    rangeEnd = std::max<uint64_t>(SweepEnd(), start + n);
    viewSlot_ = -1;
    borrowSlot_ = -1;
    lowMark_ = start;
    index = Acquire(lock, start, n, true);
    if (index >= 0 && !slots_[static_cast<size_t>(index)].clean) index = -1;
    viewSlot_ = index;
    WakeWorkerIfRoom();
  }
  if (index >= 0) {
    // A slot the sweep points into is left alone by the read-ahead.
    const Slot& slot = slots_[static_cast<size_t>(index)];
    *data = slot.bytes.data() + (start - slot.start) * static_cast<uint64_t>(sectorSize_);
    if (readable) std::fill_n(readable->begin(), n, 1);
    haveReadSector_ = true;
    lastReadSector_ = start;
    return static_cast<int32_t>(n);
  }
  ReadFallback(start, n, rangeEnd);
  *data = fallback_.bytes.data();
  const uint8_t* marks = fallback_.flags.data();
  if (readable) std::copy_n(marks, n, readable->begin());
  *flags = std::find(marks, marks + n, 0) == marks + n ? nullptr : marks;
  return static_cast<int32_t>(n);
}

int32_t SweepReader::Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable) {
  if (count <= 0 || buffer == nullptr) return 0;
  const uint8_t* data = nullptr;
  const uint8_t* flags = nullptr;
  const int32_t got = View(start, count, nullptr, readable, &data, &flags);
  if (got > 0) std::memcpy(buffer, data, static_cast<size_t>(got) * static_cast<size_t>(sectorSize_));
  return got;
}

const uint8_t* SweepReader::Borrow(const DiskHandle* disk, int32_t sectorSize, uint64_t sector,
                                   uint32_t count) {
  if (disk != disk_ || sectorSize != sectorSize_ || count == 0) return nullptr;
  std::unique_lock lock(mutex_);
  borrowSlot_ = -1;
  // The sweep's own blocks stay: a file it steps through sector by sector (one that may hold
  // others) is read on to its end first.
  int index = Acquire(lock, sector, count, false);
  if (index >= 0 && !slots_[static_cast<size_t>(index)].clean) index = -1;
  borrowSlot_ = index;
  WakeWorkerIfRoom();
  if (index < 0) {
    lock.unlock();
    return BorrowCached(sector, count);
  }
  const Slot& slot = slots_[static_cast<size_t>(index)];
  return slot.bytes.data() + (sector - slot.start) * static_cast<uint64_t>(sectorSize_);
}

// The cached block, read whole when it is not cached yet (in the place of the block used
// longest ago); null when it cannot be read whole: the caller's own read then meets the bad
// sector as it would have without the cache.
const SweepReader::CachedBlock* SweepReader::CachedBlockAt(uint64_t block) {
  const uint64_t blockSectors = overlapSectors_;
  if (!cache_) {
    cache_ = std::make_unique<CachedBlock[]>(kCachedBlocks);
    for (size_t i = 0; i < kCachedBlocks; ++i)
      cache_[i].bytes.resize(static_cast<size_t>(blockSectors) * static_cast<size_t>(sectorSize_));
  }
  CachedBlock* oldest = &cache_[0];
  for (size_t i = 0; i < kCachedBlocks; ++i) {
    CachedBlock& c = cache_[i];
    if (c.block == block) {
      c.lastUse = ++cacheClock_;
      return &c;
    }
    if (c.lastUse < oldest->lastUse) oldest = &c;
  }
  const uint64_t first = block * blockSectors;
  if (first >= disk_->totalSectors) return nullptr;
  const auto count = static_cast<int32_t>(std::min<uint64_t>(blockSectors, disk_->totalSectors - first));
  oldest->block = UINT64_MAX;
  int32_t got = 0;
  if (ReadSectorsInOneRequest(disk_, oldest->bytes.data(), first, count, sectorSize_, &got) != 0 || got != count)
    return nullptr;
  oldest->block = block;
  oldest->lastUse = ++cacheClock_;
  return oldest;
}

const uint8_t* SweepReader::BorrowCached(uint64_t sector, uint32_t count) {
  const uint64_t blockSectors = overlapSectors_;
  if (count > blockSectors || sector >= disk_->totalSectors || count > disk_->totalSectors - sector)
    return nullptr;
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  const uint64_t firstBlock = sector / blockSectors;
  const uint64_t lastBlock = (sector + count - 1) / blockSectors;
  const CachedBlock* a = CachedBlockAt(firstBlock);
  if (a == nullptr) return nullptr;
  const uint64_t skip = sector - firstBlock * blockSectors;
  if (firstBlock == lastBlock) return a->bytes.data() + skip * ss;
  // Spanning two blocks: joined in a buffer of its own (a block may move out for the second).
  if (cacheJoin_.size() < blockSectors * ss) cacheJoin_.resize(blockSectors * ss);
  const uint64_t head = blockSectors - skip;
  std::memcpy(cacheJoin_.data(), a->bytes.data() + skip * ss, head * ss);
  const CachedBlock* b = CachedBlockAt(lastBlock);
  if (b == nullptr) return nullptr;
  std::memcpy(cacheJoin_.data() + head * ss, b->bytes.data(), (count - head) * ss);
  return cacheJoin_.data();
}
