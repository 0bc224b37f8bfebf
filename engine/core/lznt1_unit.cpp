#include "engine/core/lznt1_unit.h"

#include <libfwnt.h>

#include <algorithm>
#include <cstring>

#include "platform/win_error.h"

namespace {

// A damaged chunk can make the library read on past its chunk, at most 9 stored bytes for 8
// bytes of output (a flag byte and 8 literals), and write one byte past the output: zeros
// behind the input and spare room behind the output keep both inside our buffers.
constexpr size_t kOutputSlack = 64;

size_t InputRoom(size_t unitBytes) { return 3 * unitBytes + 64; }

}  // namespace

int32_t Lznt1Unit::Decompress(const uint8_t* stored, size_t storedBytes, size_t unitBytes) {
  if (unitBytes == 0 || unitBytes > kMaxUnitBytes || storedBytes > unitBytes ||
      (stored == nullptr && storedBytes != 0))
    return winerr::kBadCompressionBuffer;
  in_.assign(InputRoom(unitBytes), 0);
  if (storedBytes != 0) std::memcpy(in_.data(), stored, storedBytes);
  out_.assign(unitBytes + kOutputSlack, 0);
  // A unit that holds no chunk at all is no compressed unit: a compressor stores an all-zero
  // unit as a hole, never as clusters.
  if (storedBytes < 2 || (in_[0] == 0 && in_[1] == 0)) return winerr::kBadCompressionBuffer;
  size_t produced = unitBytes;
  libfwnt_error_t* error = nullptr;
  // The holes of the unit count as stored zeros, whose first pair ends the chunks.
  const int rc = libfwnt_lznt1_decompress(in_.data(), unitBytes, out_.data(), &produced, &error);
  if (error != nullptr) libfwnt_error_free(&error);
  if (rc != 1 || produced > unitBytes) return winerr::kBadCompressionBuffer;
  // Whatever the library left past the unit goes.
  std::fill(out_.begin() + static_cast<std::ptrdiff_t>(produced), out_.end(), 0);
  return winerr::kSuccess;
}
