#pragma once
// Small byte tests shared by the carving rules, with the byte-order loads they use.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/structures/byte_order.h"

// True when `count` bytes at `offset` fit in a buffer of `size` bytes and equal `pattern`.
inline bool BytesAt(const uint8_t* buffer, size_t size, size_t offset, const void* pattern,
                    size_t count) {
  return offset <= size && count <= size - offset &&
         std::memcmp(buffer + offset, pattern, count) == 0;
}

// True when every byte of [p, p + count) is zero.
inline bool AllZero(const uint8_t* p, size_t count) {
  while (count >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (word != 0) return false;
    p += 8;
    count -= 8;
  }
  while (count > 0) {
    if (*p++ != 0) return false;
    --count;
  }
  return true;
}
