/*
 * Sorts each disk read into read, failed or source gone, and lets two readers act on that answer.
 * A forward reader reports its failures to FailingReadRun, which widens the skip with each one in
 * a row and keeps a list of the stretches passed over. SkippedStretchReader then goes through such
 * stretches piece by piece, flags the sectors that arrive and zeroes the rest. A failed read alone
 * does not show that the disk is gone, so a long bad run is settled by reading again a sector that
 * read before.
 */
#include "engine/core/failing_reads.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/win_error.h"

namespace {
// Wholly bad pieces in a row after which a sector read before is tried again.
constexpr uint32_t kBadPiecesBeforeProbe = 16;
}  // namespace

StretchRead ReadStretch(DiskHandle* disk, uint8_t* buffer, uint64_t start, uint32_t count,
                        int32_t sectorSize) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  if (count == 0) return StretchRead::kRead;
  // Testing start first keeps the subtraction from wrapping, and subtracting instead of adding
  // start and count keeps a huge count from wrapping past the check.
  if (sectorSize <= 0 || start > disk->totalSectors || count > disk->totalSectors - start)
    return StretchRead::kFailed;
  size_t got = 0;
  const int32_t rc = disk->device.ReadAt(start * ss, buffer, count * ss, &got);
  // A short read counts as a failure even when the device reports no error, so kRead means the
  // whole buffer is filled.
  if (rc == 0 && got == count * ss) return StretchRead::kRead;
  if (DeviceStoppedAnswering(disk, rc)) return StretchRead::kSourceGone;
  return StretchRead::kFailed;
}

namespace {
// The sector read from a block device past the system's cache (a page still cached would
// answer for a disk that is gone); false when it cannot be read so, or not asked (-1).
int ReadPastCache(const DiskHandle* disk, uint64_t sector, uint64_t sectorSize) {
  if (!disk->device.IsBlockDevice()) return -1;
  DeviceFile direct;
  if (direct.OpenBlockDeviceForDirectReads(disk->device) != 0) return -1;
  const uint64_t unit = std::max<uint64_t>(direct.LogicalBlockSize(), 512);
  constexpr uint64_t kPage = 4096;
  if (unit > kPage) return -1;
  // Direct reads need offset, length and memory aligned to the device's block, so the range is
  // widened to whole units: sector 3 of 512 bytes on a 4096-byte unit (bytes 1536 to 2047) becomes
  // first 0, length 4096.
  const uint64_t first = sector * sectorSize / unit * unit;
  const uint64_t length = (sector * sectorSize + sectorSize - first + unit - 1) / unit * unit;
  void* bytes = std::aligned_alloc(kPage, (length + kPage - 1) / kPage * kPage);
  if (bytes == nullptr) return -1;
  size_t got = 0;
  const bool read = direct.ReadAt(first, bytes, length, &got) == 0 && got == length;
  std::free(bytes);
  return read ? 1 : 0;
}
}  // namespace

bool SectorStillReadable(DiskHandle* disk, uint64_t sector, int32_t sectorSize) {
  const uint64_t ss = static_cast<uint64_t>(sectorSize);
  // A direct read's answer is final, a failure included; only -1 goes on to the ordinary read
  // below.
  if (const int direct = ReadPastCache(disk, sector, ss); direct >= 0) return direct == 1;
  if (disk->device.fd() >= 0)
    posix_fadvise(disk->device.fd(), static_cast<off_t>(sector * ss), static_cast<off_t>(ss),
                  POSIX_FADV_DONTNEED);
  std::vector<uint8_t> one(ss);
  return ReadStretch(disk, one.data(), sector, 1, sectorSize) == StretchRead::kRead;
}

// maxStep_ is computed from firstStep_, so firstStep_ must stay declared before it. A step of at
// least 1 keeps the doubling from sticking at 0.
FailingReadRun::FailingReadRun(uint64_t firstStep, uint64_t maxStep, uint64_t goneAfter,
                               uint64_t probeAfter)
    : firstStep_(std::max<uint64_t>(1, firstStep)),
      maxStep_(std::max(firstStep_, maxStep)),
      goneAfter_(goneAfter),
      probeAfter_(probeAfter) {}

void FailingReadRun::BeginOrGrow(uint64_t start, uint64_t count) {
  if (!failing_) {
    failing_ = true;
    runStart_ = start;
    step_ = firstStep_;
    nextProbeAt_ = probeAfter_;
  } else {
    step_ = std::min(step_ * 2, maxStep_);
  }
  // With a first step of 8, a failure of 8 sectors at 100 skips until 116; another at 116 doubles
  // the step to 16 and skips until 140. runStart_ stays 100, so Gone sees a span of 40. Only the
  // failed sectors are listed here: the caller reports those it passes over through Skipped.
  skipUntil_ = start + count + step_;
  Skipped(start, count);
}

void FailingReadRun::Skipped(uint64_t start, uint64_t count) {
  if (count == 0) return;
  skippedSectors_ += count;
  // Only the last stretch is looked at, so neighbours merge when they are reported in rising
  // order: 8 sectors at 100, then 8 at 108, become 16 at 100.
  if (!skipped_.empty() && skipped_.back().start + skipped_.back().count == start) {
    skipped_.back().count += count;
    return;
  }
  skipped_.push_back(SectorStretch{start, count});
}

std::vector<SectorStretch> FailingReadRun::TakeSkipped() {
  std::vector<SectorStretch> out;
  out.swap(skipped_);
  skippedSectors_ = 0;
  return out;
}

SkippedStretchReader::SkippedStretchReader(DiskHandle* disk, int32_t sectorSize,
                                           uint32_t pieceSectors, uint64_t knownReadable,
                                           bool haveKnown)
    : disk_(disk),
      sectorSize_(sectorSize),
      pieceSectors_(std::max<uint32_t>(1, pieceSectors)),
      known_(knownReadable),
      haveKnown_(haveKnown) {}

StretchRead SkippedStretchReader::Read(uint64_t start, uint32_t count, uint8_t* buffer,
                                       uint8_t* readable) {
  const size_t ss = static_cast<size_t>(sectorSize_);
  // ReadPiece only ever sets flags to 1, so they must start at 0.
  std::fill_n(readable, count, 0);
  for (uint32_t done = 0; done < count;) {
    const uint32_t piece = std::min(pieceSectors_, count - done);
    const StretchRead outcome = ReadPiece(start + done, piece, buffer + done * ss, readable + done);
    if (outcome == StretchRead::kSourceGone) {
      // A failed request may have left bytes behind, so from the current piece on, whatever has no
      // flag is zeroed. Earlier pieces had that done by ReadPiece.
      for (uint32_t i = done; i < count; ++i)
        if (readable[i] == 0) std::memset(buffer + i * ss, 0, ss);
      return outcome;
    }
    done += piece;
  }
  return StretchRead::kRead;
}

bool SkippedStretchReader::ReadOne(uint64_t sector, uint8_t* at, StretchRead* outcome) {
  ++reads_;
  *outcome = ReadStretch(disk_, at, sector, 1, sectorSize_);
  return *outcome == StretchRead::kRead;
}

StretchRead SkippedStretchReader::ReadPiece(uint64_t start, uint32_t count, uint8_t* buffer,
                                            uint8_t* readable) {
  const size_t ss = static_cast<size_t>(sectorSize_);
  ++reads_;
  StretchRead outcome = ReadStretch(disk_, buffer, start, count, sectorSize_);
  if (outcome == StretchRead::kRead) {
    std::fill_n(readable, count, 1);
    badPiecesInRow_ = 0;
    known_ = start;
    haveKnown_ = true;
    return outcome;
  }
  if (outcome == StretchRead::kSourceGone) return outcome;
  // From the front up to the first bad sector, then from the back up to the last one.
  uint32_t front = 0;
  while (front < count && ReadOne(start + front, buffer + front * ss, &outcome)) readable[front++] = 1;
  if (outcome == StretchRead::kSourceGone) return outcome;
  // With sectors 3 and 5 of 8 bad, front stops at 3 and back at 6; the loop below then reads only
  // sector 4. Stopping at front + 1 avoids a second read of a lone bad sector.
  uint32_t back = count;
  while (back > front + 1 && ReadOne(start + back - 1, buffer + (back - 1) * ss, &outcome))
    readable[--back] = 1;
  if (outcome == StretchRead::kSourceGone) return outcome;
  const bool spot = front > 0 || back < count;
  for (uint32_t i = front; i < back; ++i) {
    // The first and last bad sectors are known; between them only a bad spot is read.
    if (spot && i != front && i + 1 != back && ReadOne(start + i, buffer + i * ss, &outcome)) {
      readable[i] = 1;
      continue;
    }
    if (outcome == StretchRead::kSourceGone) return outcome;
    std::memset(buffer + i * ss, 0, ss);
    ++unreadable_;
  }
  if (spot) {
    badPiecesInRow_ = 0;
    // One end of the piece did read: the first sector if front moved, otherwise the last.
    known_ = start + (front > 0 ? 0 : count - 1);
    haveKnown_ = true;
    return StretchRead::kRead;
  }
  // The count restarts after each probe, so a long bad stretch costs one extra read per 16 bad
  // pieces.
  if (++badPiecesInRow_ >= kBadPiecesBeforeProbe && haveKnown_) {
    badPiecesInRow_ = 0;
    ++reads_;
    if (!SectorStillReadable(disk_, known_, sectorSize_)) return StretchRead::kSourceGone;
  }
  return StretchRead::kRead;
}
