#pragma once
// The deep scan asks for free extents in the sectors it reads the source by; a volume whose own
// sectors are larger (a 4096-byte-sector volume in an image read by 512 bytes) keeps its
// allocation bitmap in those. This answers in the source's sectors.
#include <cstdint>

// `next` (position, length) answers in volume sectors; ratio = volume sector bytes / source
// sector bytes (0 or 1: the same sectors).
template <class NextInVolumeSectors>
void FreeExtentInSourceSectors(uint64_t ratio, uint64_t* position, uint64_t* length,
                               NextInVolumeSectors next) {
  if (ratio <= 1) {
    next(position, length);
    return;
  }
  // A position inside a volume sector goes on at the next whole one.
  uint64_t volumePosition = *position / ratio + (*position % ratio != 0 ? 1 : 0);
  next(&volumePosition, length);
  *position = volumePosition * ratio;
  *length *= ratio;
}
