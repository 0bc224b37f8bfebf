#include "engine/deep/sweep_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {
constexpr uint32_t kBlockBytes = 4u << 20;
// Large enough that most read-ons find their first chunk inside, small enough to stay in cache.
constexpr uint32_t kWindowBytes = 1u << 20;
constexpr size_t kAlignment = 4096;
// How long a thread spins on the other's answer before it sleeps: briefly, since a spinning
// thread on a busy machine may take the core that the other one needs (the sweep asks for the
// next window as soon as it takes one).
constexpr auto kSweepSpin = std::chrono::microseconds(200);
constexpr auto kWorkerSpin = std::chrono::microseconds(100);

template <class Ready>
void SpinUntil(Ready&& ready, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (uint32_t i = 1; !ready(); ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}
}

SweepReader::AlignedBytes::~AlignedBytes() { std::free(data_); }

void SweepReader::AlignedBytes::resize(size_t size) {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  const size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
  data_ = static_cast<uint8_t*>(std::aligned_alloc(kAlignment, rounded));
  if (data_ == nullptr) throw std::bad_alloc();
  size_ = size;
}

SweepReader::SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors, size_t depth,
                         uint32_t windowSectors)
    : disk_(disk),
      sectorSize_(sectorSize > 0 ? sectorSize : 512),
      blockSectors_(blockSectors ? blockSectors : kBlockBytes / static_cast<uint32_t>(sectorSize_)),
      depth_(depth ? depth : 1),
      windowSectors_(windowSectors ? windowSectors : kWindowBytes / static_cast<uint32_t>(sectorSize_)),
      overlapSectors_(std::max<uint32_t>(1, kCarveBufferBytes / static_cast<uint32_t>(sectorSize_))),
      spareSectors_(overlapSectors_) {
  if (blockSectors_ == 0) blockSectors_ = 1;
  if (windowSectors_ == 0) windowSectors_ = 1;
  const size_t bytes = (static_cast<size_t>(windowSectors_) + overlapSectors_ + spareSectors_) *
                       static_cast<size_t>(sectorSize_);
  for (Window& w : windows_) w.bytes.resize(bytes);
}

SweepReader::~SweepReader() { Stop(); }

void SweepReader::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
  stop_ = false;
}

void SweepReader::Begin(uint64_t start, uint64_t end) {
  {
    std::lock_guard lock(mutex_);
    rangeEnd_ = std::max(start, std::min(end, disk_->totalSectors));
    wanted_ = start;
    ahead_ = start;
  }
  changed_.notify_all();
  if (!worker_.joinable()) worker_ = std::thread([this] { Work(); });
}

// Reads the window that the sweep will want next, and keeps the system reading up to depth
// blocks ahead of the sweep (into the page cache only).
void SweepReader::Work() {
  const uint64_t lead = static_cast<uint64_t>(blockSectors_) * depth_;
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  std::unique_lock lock(mutex_);
  while (true) {
    if (!stop_ && !prefetchWanted_) {
      lock.unlock();
      SpinUntil([&] { return prefetchWanted_.load(); }, kWorkerSpin);
      lock.lock();
    }
    changed_.wait(lock, [&] {
      return stop_ || prefetchWanted_ ||
             (std::max(ahead_, wanted_) < rangeEnd_ && std::max(ahead_, wanted_) < wanted_ + lead);
    });
    if (stop_) return;
    const int fd = disk_->device.fd();
    if (prefetchWanted_) {
      prefetchWanted_ = false;
      prefetchRunning_ = true;
      // The sweep does not touch the other window until the prefetch is done.
      Window& w = windows_[1 - held_];
      const uint64_t start = prefetchStart_;
      const uint32_t span = SpanAt(start, 0);
      lock.unlock();
      int32_t got = 0;
      const bool ok = span > 0 && static_cast<size_t>(span) * ss <= w.bytes.size() &&
                      ReadSectors(disk_, w.bytes.data(), start, static_cast<int32_t>(span),
                                  sectorSize_, &got) == 0 &&
                      got == static_cast<int32_t>(span);
      lock.lock();
      w.start = start;
      w.count = ok ? span : 0;
      w.clean = ok;
      prefetchRunning_ = false;
      prefetchDone_ = true;
      changed_.notify_all();
      continue;
    }
    const uint64_t from = std::max(ahead_, wanted_);
    const uint64_t n = std::min<uint64_t>(blockSectors_, rangeEnd_ - from);
    ahead_ = from + n;
    lock.unlock();
    if (fd >= 0) posix_fadvise(fd, static_cast<off_t>(from * ss), static_cast<off_t>(n * ss), POSIX_FADV_WILLNEED);
    lock.lock();
  }
}

void SweepReader::NoteWanted(uint64_t until) {
  bool wake = false;
  {
    // The read-ahead is woken only when a whole block is due: a wake-up per request would
    // cost more than the request.
    std::lock_guard lock(mutex_);
    wanted_ = until;
    const uint64_t from = std::max(ahead_, wanted_);
    wake = from < rangeEnd_ &&
           (from == wanted_ || wanted_ + static_cast<uint64_t>(blockSectors_) * depth_ >= from + blockSectors_);
  }
  if (wake) changed_.notify_all();
}

// A window at `start`: as much of the swept range as a window holds with its overlap, and at
// least the `need` sectors asked for (which lie inside the source).
uint32_t SweepReader::SpanAt(uint64_t start, uint32_t need) const {
  const uint64_t limit = start < rangeEnd_ ? rangeEnd_ : disk_->totalSectors;
  const uint64_t room = limit > start ? limit - start : 0;
  return std::max<uint32_t>(
      need, static_cast<uint32_t>(std::min<uint64_t>(windowSectors_ + overlapSectors_, room)));
}

// Reads the window at `start` on the sweep's own thread. When that read fails, the window is
// only the request, read the way a single request always was.
void SweepReader::Fill(Window* w, uint64_t start, uint32_t need) {
  const size_t ss = static_cast<size_t>(sectorSize_);
  const uint32_t span = SpanAt(start, need);
  const size_t bytes = (static_cast<size_t>(span) + spareSectors_) * ss;
  if (w->bytes.size() < bytes) w->bytes.resize(bytes);
  w->start = start;
  int32_t got = 0;
  if (ReadSectors(disk_, w->bytes.data(), start, static_cast<int32_t>(span), sectorSize_, &got) == 0 &&
      got == static_cast<int32_t>(span)) {
    w->count = span;
    w->clean = true;
    return;
  }
  w->count = need;
  w->clean = false;
  w->flags.assign(need, 0);
  got = 0;
  if (ReadSectors(disk_, w->bytes.data(), start, static_cast<int32_t>(need), sectorSize_, &got) == 0 &&
      got == static_cast<int32_t>(need)) {
    std::fill(w->flags.begin(), w->flags.end(), 1);
    return;
  }
  // Something failed: the sectors that did arrive stand, the rest is tried one by one.
  const uint32_t good = got > 0 ? std::min<uint32_t>(static_cast<uint32_t>(got), need) : 0;
  std::fill_n(w->flags.begin(), good, 1);
  for (uint32_t i = good; i < need; ++i) {
    uint8_t* at = w->bytes.data() + i * ss;
    int32_t one = 0;
    if (ReadSectors(disk_, at, start + i, 1, sectorSize_, &one) == 0 && one == 1) {
      w->flags[i] = 1;
    } else {
      std::memset(at, 0, ss);
      ++unreadable_;
    }
  }
}

void SweepReader::WaitForPrefetch(std::unique_lock<std::mutex>& lock) {
  changed_.wait(lock, [&] { return !prefetchWanted_ && !prefetchRunning_; });
}

void SweepReader::Prefetch(uint64_t start) {
  {
    std::lock_guard lock(mutex_);
    prefetchStart_ = start;
    prefetchWanted_ = true;
    prefetchDone_ = false;
  }
  changed_.notify_all();
}

// Makes the sweep's window hold the request: the prefetched window when it does (a window
// overlaps the next one by a request, so a request never falls between them), else a window
// read here. Then the window after it is prefetched.
void SweepReader::Switch(uint64_t start, uint32_t need) {
  bool taken = false;
  if (worker_.joinable()) {
    SpinUntil([&] { return !prefetchWanted_.load() && !prefetchRunning_.load(); }, kSweepSpin);
    std::unique_lock lock(mutex_);
    WaitForPrefetch(lock);
    const Window& other = windows_[1 - held_];
    taken = prefetchDone_ && other.clean && start >= other.start &&
            start + need <= other.start + other.count;
    prefetchDone_ = false;
    if (taken) held_ = 1 - held_;
  }
  Window& w = windows_[held_];
  if (!taken) Fill(&w, start, need);
  NoteWanted(w.start + w.count);
  const uint64_t next = w.start + std::min(w.count, windowSectors_);
  if (worker_.joinable() && next < rangeEnd_) Prefetch(next);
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
  const Window* w = &windows_[held_];
  if (w->count == 0 || start < w->start || start + n > w->start + w->count) {
    Switch(start, n);
    w = &windows_[held_];
  }
  const uint64_t first = start - w->start;
  *data = w->bytes.data() + first * static_cast<uint64_t>(sectorSize_);
  if (w->clean) {
    if (readable) std::fill_n(readable->begin(), n, 1);
    return static_cast<int32_t>(n);
  }
  const uint8_t* marks = w->flags.data() + first;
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
  const size_t ss = static_cast<size_t>(sectorSize_);
  auto holds = [&](const Window& w) {
    return w.clean && sector >= w.start && sector - w.start <= w.count &&
           count <= w.count - (sector - w.start);
  };
  Window& w = windows_[held_];
  if (holds(w)) return w.bytes.data() + (sector - w.start) * ss;
  // The next window, once the worker has read it: the sweep does not hand the worker a new
  // prefetch before this carve is over, so the bytes stay.
  if (worker_.joinable()) {
    std::unique_lock lock(mutex_);
    WaitForPrefetch(lock);
    const Window& next = windows_[1 - held_];
    if (prefetchDone_ && holds(next)) return next.bytes.data() + (sector - next.start) * ss;
  }
  const uint64_t end = w.start + w.count;
  if (!w.clean || sector < w.start || sector > end) return nullptr;
  // Read the missing tail onto the window's end; the window itself does not move.
  const uint64_t extra = sector + count - end;
  if ((w.count + extra) * ss > w.bytes.size()) return nullptr;
  int32_t got = 0;
  if (ReadSectors(disk_, w.bytes.data() + w.count * ss, end, static_cast<int32_t>(extra),
                  sectorSize_, &got) != 0 ||
      got != static_cast<int32_t>(extra))
    return nullptr;
  w.count += static_cast<uint32_t>(extra);
  return w.bytes.data() + (sector - w.start) * ss;
}
