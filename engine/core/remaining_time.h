#pragma once
// The time a scan has left, at the pace it has kept so far.
#include <chrono>
#include <cstdint>

// Seconds for `left` more units when `done` units took `elapsed`; -1 (not known yet) before
// `firstAfter` has passed or while nothing is done. At most INT32_MAX.
int32_t RemainingAtPace(uint64_t left, uint64_t done, std::chrono::steady_clock::duration elapsed,
                        std::chrono::steady_clock::duration firstAfter);
