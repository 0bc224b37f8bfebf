#include "engine/sweep_reader.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kBlockBytes = 4u << 20;
}

SweepReader::SweepReader(DiskHandle* disk, int32_t sectorSize, uint32_t blockSectors, size_t depth)
    : disk_(disk),
      sectorSize_(sectorSize > 0 ? sectorSize : 512),
      blockSectors_(blockSectors ? blockSectors : kBlockBytes / static_cast<uint32_t>(sectorSize_)),
      depth_(depth ? depth : 1) {
  if (blockSectors_ == 0) blockSectors_ = 1;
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
    windowEnd_ = std::max(start, std::min(end, disk_->totalSectors));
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
      return stop_ || (std::max(ahead_, wanted_) < windowEnd_ && std::max(ahead_, wanted_) < wanted_ + lead);
    });
    if (stop_) return;
    const uint64_t from = std::max(ahead_, wanted_);
    const uint64_t n = std::min<uint64_t>(blockSectors_, windowEnd_ - from);
    ahead_ = from + n;
    const int fd = disk_->device.fd();
    lock.unlock();
    const uint64_t ss = static_cast<uint64_t>(sectorSize_);
    if (fd >= 0) posix_fadvise(fd, static_cast<off_t>(from * ss), static_cast<off_t>(n * ss), POSIX_FADV_WILLNEED);
    lock.lock();
  }
}

int32_t SweepReader::Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable) {
  if (count <= 0 || buffer == nullptr) return 0;
  const uint64_t avail = disk_->totalSectors > start ? disk_->totalSectors - start : 0;
  const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(count), avail));
  bool wake = false;
  {
    // The read-ahead is woken only when a whole block is due: a wake-up per request would
    // cost more than the request.
    std::lock_guard lock(mutex_);
    wanted_ = start + n;
    const uint64_t from = std::max(ahead_, wanted_);
    wake = from < windowEnd_ &&
           (from == wanted_ || wanted_ + static_cast<uint64_t>(blockSectors_) * depth_ >= from + blockSectors_);
  }
  if (wake) changed_.notify_all();
  if (readable) readable->assign(static_cast<size_t>(count), 0);
  if (n == 0) return 0;
  int32_t got = 0;
  const int32_t rc = ReadSectors(disk_, buffer, start, static_cast<int32_t>(n), sectorSize_, &got);
  if (rc == 0 && got == static_cast<int32_t>(n)) {
    if (readable) std::fill_n(readable->begin(), n, 1);
    return static_cast<int32_t>(n);
  }
  // Something failed: the sectors that did arrive stand, the rest is tried one by one.
  const uint32_t good = got > 0 ? std::min<uint32_t>(static_cast<uint32_t>(got), n) : 0;
  if (readable) std::fill_n(readable->begin(), good, 1);
  const size_t ss = static_cast<size_t>(sectorSize_);
  for (uint32_t i = good; i < n; ++i) {
    uint8_t* at = buffer + i * ss;
    int32_t one = 0;
    if (ReadSectors(disk_, at, start + i, 1, sectorSize_, &one) == 0 && one == 1) {
      if (readable) (*readable)[i] = 1;
    } else {
      std::memset(at, 0, ss);
      ++unreadable_;
    }
  }
  return static_cast<int32_t>(n);
}

int32_t SweepReader::View(uint64_t start, int32_t count, uint8_t* buffer,
                          std::vector<uint8_t>* readable, const uint8_t** data,
                          const uint8_t** flags) {
  std::vector<uint8_t> own;
  std::vector<uint8_t>* marks = readable ? readable : &own;
  const int32_t got = Read(start, count, buffer, marks);
  *data = buffer;
  const bool allRead = std::find(marks->begin(), marks->begin() + got, 0) == marks->begin() + got;
  *flags = allRead ? nullptr : marks->data();
  return got;
}
