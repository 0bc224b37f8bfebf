#include "engine/sweep_reader.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr uint32_t kBlockBytes = 1024u << 10;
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
    ++generation_;
  }
  changed_.notify_all();
  if (producer_.joinable()) producer_.join();
  std::lock_guard lock(mutex_);
  while (!blocks_.empty()) {
    Recycle(std::move(blocks_.front()));
    blocks_.pop_front();
  }
  stop_ = false;
  producerDone_ = true;
}

void SweepReader::Begin(uint64_t start, uint64_t end) {
  Stop();
  uint64_t generation;
  {
    std::lock_guard lock(mutex_);
    windowStart_ = start;
    windowEnd_ = std::max(start, std::min(end, disk_->totalSectors));
    producedEnd_ = start;
    producerDone_ = false;
    generation = ++generation_;
  }
  producer_ = std::thread([this, start, generation] { Produce(start, windowEnd_, generation); });
}

void SweepReader::Recycle(std::unique_ptr<Block> block) {
  if (block && spare_.size() <= depth_) spare_.push_back(std::move(block));
}

std::unique_ptr<SweepReader::Block> SweepReader::ReadBlock(uint64_t start, uint32_t sectors) {
  const size_t bytes = static_cast<size_t>(sectors) * sectorSize_;
  std::unique_ptr<Block> block;
  {
    // Reusing blocks spares the allocation and first touch of fresh pages on every block.
    std::lock_guard lock(mutex_);
    if (!spare_.empty()) {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!block) block = std::make_unique<Block>();
  if (block->capacity < bytes) {
    block->data.reset(new uint8_t[bytes]);
    block->capacity = bytes;
  }
  block->start = start;
  block->sectors = sectors;
  block->unreadable = 0;
  block->readable.assign(sectors, 1);
  int32_t got = 0;
  const int32_t rc = ReadSectors(disk_, block->data.get(), start, static_cast<int32_t>(sectors),
                                 sectorSize_, &got);
  if (rc == 0 && got == static_cast<int32_t>(sectors)) return block;
  // Something failed: the sectors that did arrive stand, the rest is tried one by one.
  const uint32_t good = rc == 0 || got < 0 ? 0 : static_cast<uint32_t>(got);
  uint32_t bad = 0;
  for (uint32_t i = good; i < sectors; ++i) {
    uint8_t* at = block->data.get() + static_cast<size_t>(i) * sectorSize_;
    int32_t one = 0;
    if (ReadSectors(disk_, at, start + i, 1, sectorSize_, &one) != 0 || one != 1) {
      std::memset(at, 0, static_cast<size_t>(sectorSize_));
      block->readable[i] = 0;
      ++bad;
    }
  }
  block->unreadable = bad;
  std::lock_guard lock(mutex_);
  unreadable_ += bad;
  return block;
}

void SweepReader::Produce(uint64_t start, uint64_t end, uint64_t generation) {
  uint64_t pos = start;
  while (pos < end) {
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return generation != generation_ || blocks_.size() < depth_; });
      if (generation != generation_) return;
    }
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(blockSectors_, end - pos));
    auto block = ReadBlock(pos, n);
    pos += n;
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return;
      producedEnd_ = pos;
      blocks_.push_back(std::move(block));
    }
    changed_.notify_all();
  }
  {
    std::lock_guard lock(mutex_);
    if (generation == generation_) producerDone_ = true;
  }
  changed_.notify_all();
}

SweepReader::Block* SweepReader::BlockFor(uint64_t start) {
  std::unique_lock lock(mutex_);
  while (true) {
    while (!blocks_.empty() && blocks_.front()->start + blocks_.front()->sectors <= start) {
      Recycle(std::move(blocks_.front()));
      blocks_.pop_front();
      changed_.notify_all();
    }
    if (!blocks_.empty()) return blocks_.front()->start <= start ? blocks_.front().get() : nullptr;
    if (producerDone_) return nullptr;
    // A long jump forward (over a carved file) restarts the read-ahead instead of reading through.
    if (start >= producedEnd_ + 2ull * blockSectors_) return nullptr;
    changed_.wait(lock, [&] { return !blocks_.empty() || producerDone_; });
  }
}

SweepReader::Block* SweepReader::ServingBlock(uint64_t at) {
  while (at < disk_->totalSectors) {
    Block* block = at >= windowStart_ && at < windowEnd_ ? BlockFor(at) : nullptr;
    if (block != nullptr) return block;
    // Outside the window, behind it, or far ahead of it: read ahead from here.
    Begin(at, at < windowEnd_ ? windowEnd_ : disk_->totalSectors);
  }
  return nullptr;
}

int32_t SweepReader::Read(uint64_t start, int32_t count, uint8_t* buffer, std::vector<uint8_t>* readable) {
  if (count <= 0 || buffer == nullptr) return 0;
  if (readable) readable->assign(static_cast<size_t>(count), 0);
  int32_t served = 0;
  while (served < count) {
    const uint64_t at = start + static_cast<uint64_t>(served);
    Block* block = ServingBlock(at);
    if (block == nullptr) break;
    const uint32_t offset = static_cast<uint32_t>(at - block->start);
    const uint32_t n = std::min<uint32_t>(block->sectors - offset, static_cast<uint32_t>(count - served));
    std::memcpy(buffer + static_cast<size_t>(served) * sectorSize_,
                block->data.get() + static_cast<size_t>(offset) * sectorSize_,
                static_cast<size_t>(n) * sectorSize_);
    if (readable) std::copy_n(block->readable.begin() + offset, n, readable->begin() + served);
    served += static_cast<int32_t>(n);
  }
  return served;
}

int32_t SweepReader::View(uint64_t start, int32_t count, uint8_t* buffer,
                          std::vector<uint8_t>* readable, const uint8_t** data,
                          const uint8_t** flags) {
  *data = buffer;
  *flags = nullptr;
  if (count <= 0 || buffer == nullptr) return 0;
  Block* block = ServingBlock(start);
  if (block == nullptr) return 0;
  const uint64_t offset = start - block->start;
  if (offset + static_cast<uint64_t>(count) <= block->sectors) {
    *data = block->data.get() + offset * static_cast<uint64_t>(sectorSize_);
    if (block->unreadable != 0) *flags = block->readable.data() + offset;
    return count;
  }
  const int32_t got = Read(start, count, buffer, readable);
  if (readable && std::find(readable->begin(), readable->begin() + got, 0) != readable->begin() + got)
    *flags = readable->data();
  return got;
}
