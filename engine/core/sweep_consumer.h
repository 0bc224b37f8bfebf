#pragma once
// What the deep-scan sweep hands its sectors to: the deep file-system engines and carving. The
// sweep begins every consumer, offers each swept sector to them in turn until one takes it, and
// has every consumer build its results once the sweep ends (also after a stop).
#include <cstdint>
#include <string>

#include "engine/core/sector_reader.h"

class CScanResultStore;

// Sectors already in memory (the sweep's read-ahead), lent to carving's read-ons so that they
// need not read them again. Borrow answers only with sectors of that disk that were read whole
// and without error, so the bytes are those a read would give; null otherwise. A lent pointer
// stays valid until the next Borrow (read-ons do not nest).
class SweptSectorLender {
 public:
  virtual const uint8_t* Borrow(const DiskHandle* disk, int32_t sectorSize, uint64_t sector,
                                uint32_t count) = 0;

 protected:
  ~SweptSectorLender() = default;
};

// The partition swept and how a consumer starts on it.
struct SweepStart {
  const DeviceFile* device = nullptr;  // the swept source, open (null: the consumer opens it)
  std::string imagePath;  // empty: the disk diskIndex
  int32_t diskIndex = 0;
  uint64_t startSector = 0;  // the partition, in sectors of the source
  uint64_t sectorCount = 0;
  int32_t sectorSize = 512;
  uint16_t driveLetter = 0;
  // The consumer's store of the interrupted scan that goes on; empty: a new store.
  std::string savedStore;
  // Every sector looked at in full, without the shortcuts of the fast sweep (the plain sweep
  // that tests hold the fast one to).
  bool plain = false;
  // The sweep's read-ahead, valid until the consumer builds its results; null: none (the plain
  // sweep).
  SweptSectorLender* readAhead = nullptr;
};

// Where the sweep stands, for the progress a consumer reports while it works on a sector.
struct SweepProgress {
  uint64_t sectorsSwept = 0;
  uint64_t sectorsTotal = 0;
  int32_t remainingSeconds = -1;
  uint64_t itemsFound = 0;  // a consumer that lists a file counts it here
};

// One swept sector: `bytes` holds it and the sectors after it up to the end of the sweep's
// buffer (sectorsInView sectors in all, this one included).
struct SweptSector {
  const uint8_t* bytes = nullptr;
  uint32_t sectorBytes = 512;
  uint32_t sectorsInView = 1;
  uint64_t absolute = 0;       // sector of the source
  DiskHandle* source = nullptr;  // the swept source, for reads past the buffer
  SweepProgress* progress = nullptr;
};

enum class SweepAnswer {
  kPassed,   // not this consumer's: the next one is offered the sector
  kTaken,    // the sector is done; *step sectors from it are (1 or more, may pass the buffer)
  kStopped,  // the user stopped while the consumer worked on it: the sweep ends here
};

class ISweepConsumer {
 public:
  virtual ~ISweepConsumer() = default;
  // The prefix of the consumer's store file, by which a resumed scan finds it again.
  virtual const char* SweepStorePrefix() const = 0;
  // The store the consumer writes its finds into (null before BeginSweep), by which the sweep
  // saves and restores its resume point.
  virtual CScanResultStore* SweepStore() = 0;
  virtual int32_t BeginSweep(const SweepStart& start) = 0;
  virtual SweepAnswer OfferSector(const SweptSector& sector, uint64_t* step) = 0;
  // A sector in which nothing can start (empty or unreadable): offered to no one, but every
  // consumer learns of the gap.
  virtual void NoteEmptySector() {}
  virtual int32_t BuildSweepResults() = 0;
};
