#include "engine/core/remaining_time.h"

#include <algorithm>
#include <climits>

int32_t RemainingAtPace(uint64_t left, uint64_t done, std::chrono::steady_clock::duration elapsed,
                        std::chrono::steady_clock::duration firstAfter) {
  if (done == 0 || elapsed < firstAfter || elapsed.count() <= 0) return -1;
  // In floating point: sectors of a large disk times nanoseconds pass 64 bits.
  const double seconds = std::chrono::duration<double>(elapsed).count();
  const double estimate = static_cast<double>(left) * seconds / static_cast<double>(done);
  return static_cast<int32_t>(std::min(estimate, static_cast<double>(INT32_MAX)));
}
