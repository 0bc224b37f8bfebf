#pragma once
// The bytes of the file being carved, by their offset from its first byte, read from the source
// a window at a time into the context's read-on buffer (or taken from the sweep when it holds
// them). The length rules that walk a
// format's own structure (segments, boxes, frames, packets) read through one: it hands out no
// byte at or past its limit (the format's cap and the end of the carved area), none after a
// failed read, and none once the progress callback asked to stop.
#include <cstdint>

class CarveFileReader {
 public:
  // `first`: the file's first sector as the rule got it (may be null); `capBytes`: what may be
  // read after the first sector.
  CarveFileReader(const uint8_t* first, int32_t firstBytes, uint64_t capBytes);
  CarveFileReader(const CarveFileReader&) = delete;
  CarveFileReader& operator=(const CarveFileReader&) = delete;

  // Bytes a Peek may ask for at once.
  static constexpr uint32_t kMaxPeek = 64;

  // `count` (at most kMaxPeek) bytes at `offset`, or null when they do not all lie before the
  // limit or cannot be read. Valid until the next call.
  // Inline for the bytes the window holds: a frame walk asks once per frame.
  const uint8_t* Peek(uint64_t offset, uint32_t count) {
    if (window_ != nullptr && count != 0 && count <= kMaxPeek && offset >= windowStart_ &&
        offset - windowStart_ < windowBytes_ && count <= windowBytes_ - (offset - windowStart_) &&
        offset < limit_ && count <= limit_ - offset)
      return window_ + (offset - windowStart_);
    return PeekLoading(offset, count);
  }
  // The bytes from `offset` on that the window holds (at least one; *count says how many), or
  // null. Valid until the next call.
  const uint8_t* Run(uint64_t offset, uint64_t* count);

  uint64_t limit() const { return limit_; }
  // The progress callback asked to stop while a window was read.
  bool stopped() const { return stopped_; }

 private:
  // Peek for bytes the window does not hold.
  const uint8_t* PeekLoading(uint64_t offset, uint32_t count);
  // Makes the window start at the sector that holds `offset`.
  bool Load(uint64_t offset);

  const uint8_t* window_ = nullptr;
  uint64_t windowStart_ = 0;
  uint64_t windowBytes_ = 0;
  uint64_t sectorBytes_ = 512;
  uint64_t limit_ = 0;
  bool stopped_ = false;
};
