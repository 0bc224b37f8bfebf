#include "engine/sweep_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kBlockBytes = 4u << 20;
// Large enough that most read-ons find their first chunk inside, small enough to stay in cache.
constexpr uint32_t kWindowBytes = 1u << 20;
}

SweepReader::SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors, size_t depth,
                         uint32_t windowSectors)
    : disk_(disk),
      sectorSize_(sectorSize > 0 ? sectorSize : 512),
      blockSectors_(blockSectors ? blockSectors : kBlockBytes / static_cast<uint32_t>(sectorSize_)),
      depth_(depth ? depth : 1),
      windowSectors_(windowSectors ? windowSectors : kWindowBytes / static_cast<uint32_t>(sectorSize_)),
      spareSectors_(std::max<uint32_t>(1, kCarveBufferBytes / static_cast<uint32_t>(sectorSize_))) {
  if (blockSectors_ == 0) blockSectors_ = 1;
  if (windowSectors_ == 0) windowSectors_ = 1;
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
  if (!worker_.joinable()) worker_ = std::thread([this] { ReadAhead(); });
}

// Keeps the system reading up to depth blocks ahead of the sweep. The data lands in the page
// cache; nothing is copied here, so the sweep's own reads stay cheap.
void SweepReader::ReadAhead() {
  const uint64_t lead = static_cast<uint64_t>(blockSectors_) * depth_;
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] {
      return stop_ || (std::max(ahead_, wanted_) < rangeEnd_ && std::max(ahead_, wanted_) < wanted_ + lead);
    });
    if (stop_) return;
    const uint64_t from = std::max(ahead_, wanted_);
    const uint64_t n = std::min<uint64_t>(blockSectors_, rangeEnd_ - from);
    ahead_ = from + n;
    const int fd = disk_->device.fd();
    lock.unlock();
    const uint64_t ss = static_cast<uint64_t>(sectorSize_);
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

// Reads the window at `start`: as much of the swept range as the window holds (and at least the
// `need` sectors asked for, which lie inside the source). When that read fails, the window is
// only the request, read the way a single request always was.
void SweepReader::Fill(uint64_t start, uint32_t need) {
  const size_t ss = static_cast<size_t>(sectorSize_);
  const uint64_t limit = start < rangeEnd_ ? rangeEnd_ : disk_->totalSectors;
  const uint32_t span = std::max<uint32_t>(
      need, static_cast<uint32_t>(std::min<uint64_t>(windowSectors_, limit > start ? limit - start : 0)));
  const size_t bytes = (static_cast<size_t>(span) + spareSectors_) * ss;
  if (window_.size() < bytes) window_.resize(bytes);
  NoteWanted(start + span);
  windowStart_ = start;
  int32_t got = 0;
  if (ReadSectors(disk_, window_.data(), start, static_cast<int32_t>(span), sectorSize_, &got) == 0 &&
      got == static_cast<int32_t>(span)) {
    windowCount_ = span;
    windowClean_ = true;
    return;
  }
  windowCount_ = need;
  windowClean_ = false;
  windowFlags_.assign(need, 0);
  got = 0;
  if (ReadSectors(disk_, window_.data(), start, static_cast<int32_t>(need), sectorSize_, &got) == 0 &&
      got == static_cast<int32_t>(need)) {
    std::fill(windowFlags_.begin(), windowFlags_.end(), 1);
    return;
  }
  // Something failed: the sectors that did arrive stand, the rest is tried one by one.
  const uint32_t good = got > 0 ? std::min<uint32_t>(static_cast<uint32_t>(got), need) : 0;
  std::fill_n(windowFlags_.begin(), good, 1);
  for (uint32_t i = good; i < need; ++i) {
    uint8_t* at = window_.data() + i * ss;
    int32_t one = 0;
    if (ReadSectors(disk_, at, start + i, 1, sectorSize_, &one) == 0 && one == 1) {
      windowFlags_[i] = 1;
    } else {
      std::memset(at, 0, ss);
      ++unreadable_;
    }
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
  if (windowCount_ == 0 || start < windowStart_ || start + n > windowStart_ + windowCount_) Fill(start, n);
  const uint64_t first = start - windowStart_;
  *data = window_.data() + first * static_cast<uint64_t>(sectorSize_);
  if (windowClean_) {
    if (readable) std::fill_n(readable->begin(), n, 1);
    return static_cast<int32_t>(n);
  }
  const uint8_t* marks = windowFlags_.data() + first;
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
  if (disk != disk_ || sectorSize != sectorSize_ || !windowClean_ || count == 0) return nullptr;
  const uint64_t end = windowStart_ + windowCount_;
  if (sector < windowStart_ || sector > end || count > UINT32_MAX - (sector - windowStart_)) return nullptr;
  const size_t ss = static_cast<size_t>(sectorSize_);
  const uint64_t last = sector + count;
  if (last > end) {
    // Read the missing tail onto the window's end; the window itself does not move.
    const uint64_t extra = last - end;
    if ((windowCount_ + extra) * ss > window_.size()) return nullptr;
    int32_t got = 0;
    if (ReadSectors(disk_, window_.data() + windowCount_ * ss, end, static_cast<int32_t>(extra),
                    sectorSize_, &got) != 0 ||
        got != static_cast<int32_t>(extra))
      return nullptr;
    windowCount_ += static_cast<uint32_t>(extra);
  }
  return window_.data() + (sector - windowStart_) * ss;
}
