#pragma once
// What a failing disk costs a long read through it (the deep sweep, the disk-image copy): after a
// failed read the reader skips ahead in growing steps and comes back to the skipped stretches
// later in small reads, so that a bad stretch costs about what it holds and a disk that stopped
// answering is noticed within a few reads instead of being read sector by sector.
#include <cstdint>
#include <vector>

#include "engine/core/sector_reader.h"

enum class StretchRead { kRead, kFailed, kSourceGone };

// Reads `count` sectors at `start` in one request. kSourceGone when the system says the device
// is no longer there (ENODEV, ENXIO) or its size is now 0.
StretchRead ReadStretch(DiskHandle* disk, uint8_t* buffer, uint64_t start, uint32_t count,
                        int32_t sectorSize);

// Whether a sector that was read before can still be read: past the system's cache when it can
// be dropped from it, so that a disk that went away does not answer from memory.
bool SectorStillReadable(DiskHandle* disk, uint64_t sector, int32_t sectorSize);

struct SectorStretch {
  uint64_t start = 0;
  uint64_t count = 0;
};

// The run of failed reads a forward reader is in: where to skip to, what it skipped, and
// whether the disk has stopped answering.
class FailingReadRun {
 public:
  // firstStep: sectors skipped after the first failure (the step doubles with every failure
  // in a row, up to maxStep); goneAfter: a run of failures this long with no read between
  // means the disk stopped answering; probeAfter: from this long on the run is checked against
  // a sector read before.
  FailingReadRun(uint64_t firstStep, uint64_t maxStep, uint64_t goneAfter, uint64_t probeAfter);

  // A read ending before `end` arrived: the run ends.
  void Succeeded(uint64_t lastReadSector) {
    if (failing_) failing_ = false;
    lastRead_ = lastReadSector;
    haveRead_ = true;
  }
  // Whether `sector` lies in the stretch being skipped (its sectors are then left for later
  // without a read).
  bool Skipping(uint64_t sector) const { return failing_ && sector < skipUntil_; }
  // Sectors [start, start+count) were not read (failed or skipped): they are come back to.
  void Skipped(uint64_t start, uint64_t count);
  // A read of [start, start+count) failed: the stretch after it is skipped. True when the
  // disk has stopped answering by then (the run is long enough, or a sector read before fails
  // too: `probe` is asked whether `lastReadSector()` still reads).
  template <class Probe>
  bool Failed(uint64_t start, uint64_t count, Probe probe) {
    BeginOrGrow(start, count);
    return Gone(probe);
  }

  bool haveRead() const { return haveRead_; }
  uint64_t lastReadSector() const { return lastRead_; }
  uint64_t skippedSectors() const { return skippedSectors_; }
  // The stretches left for later, in order; the list is emptied.
  std::vector<SectorStretch> TakeSkipped();

 private:
  void BeginOrGrow(uint64_t start, uint64_t count);
  template <class Probe>
  bool Gone(Probe probe) {
    const uint64_t span = skipUntil_ - runStart_;
    if (span >= goneAfter_) return true;
    if (span < nextProbeAt_ || !haveRead_) return false;
    nextProbeAt_ = span * 2;
    return !probe(lastRead_);
  }

  uint64_t firstStep_, maxStep_, goneAfter_, probeAfter_;
  bool failing_ = false;
  uint64_t runStart_ = 0;
  uint64_t skipUntil_ = 0;
  uint64_t step_ = 0;
  uint64_t nextProbeAt_ = 0;
  bool haveRead_ = false;
  uint64_t lastRead_ = 0;
  uint64_t skippedSectors_ = 0;
  std::vector<SectorStretch> skipped_;
};

// Comes back to skipped stretches: their readable sectors are found with few reads (pieces of
// `pieceSectors` read whole; a piece that fails is read sector by sector from both of its ends
// up to its first bad sector, and only when one end reads, the sectors between: the piece holds
// a bad spot, not the inside of a bad stretch), and a run of wholly bad pieces
// is checked against a sector read before, so that a disk that stopped answering meanwhile is
// noticed.
class SkippedStretchReader {
 public:
  // knownReadable: a sector read before (haveKnown false: none).
  SkippedStretchReader(DiskHandle* disk, int32_t sectorSize, uint32_t pieceSectors,
                       uint64_t knownReadable, bool haveKnown);
  // Reads `count` sectors at `start` into buffer (zeros where unreadable) with a flag per
  // sector in `readable` (1: read). kSourceGone when the disk stopped answering (the flags then
  // tell what arrived before), else kRead.
  StretchRead Read(uint64_t start, uint32_t count, uint8_t* buffer, uint8_t* readable);
  uint64_t unreadableSectors() const { return unreadable_; }
  uint64_t reads() const { return reads_; }
  // The last sector read (haveKnown: there is one).
  bool haveKnown() const { return haveKnown_; }
  uint64_t known() const { return known_; }

 private:
  StretchRead ReadPiece(uint64_t start, uint32_t count, uint8_t* buffer, uint8_t* readable);
  bool ReadOne(uint64_t sector, uint8_t* at, StretchRead* outcome);

  DiskHandle* disk_;
  int32_t sectorSize_;
  uint32_t pieceSectors_;
  uint64_t known_;
  bool haveKnown_;
  uint32_t badPiecesInRow_ = 0;
  uint64_t unreadable_ = 0;
  uint64_t reads_ = 0;
};
