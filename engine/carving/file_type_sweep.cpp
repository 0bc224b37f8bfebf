#include <algorithm>

#include "engine/carving/carve_context.h"
#include "engine/carving/file_type_recovery.h"
#include "engine/carving/file_type_table.h"
#include "engine/store/scan_result_store.h"
#include "platform/win_error.h"

const char* CFileTypeRecovery::SweepStorePrefix() const { return kCarveScanPrefix; }

int32_t CFileTypeRecovery::BeginSweep(const SweepStart& start) {
  plainSweep_ = start.plain;
  readAhead_ = start.readAhead;
  const int32_t rc = OpenForSweep(start);
  // A transport stream carved before this sweep (or before its last save) continues nothing
  // that the sweep finds.
  carve_.context().mpegTsExtents.clear();
  return rc;
}

int32_t CFileTypeRecovery::OpenForSweep(const SweepStart& start) {
  SharedSource source = DiskSource(start.diskIndex, start.startSector, start.sectorCount,
                                   start.driveLetter);
  source.imagePath = start.imagePath;
  source.device = start.device;
  if (start.savedStore.empty()) return OpenShared(source);
  const int32_t rc = OpenSharedForDeepScan(start.sectorSize, start.savedStore.c_str(), source);
  // Carved files stay inside the partition even though the whole source is open.
  if (rc == 0) SetPartitionExtent(start.startSector, start.sectorCount);
  return rc;
}

// What carving notes of a sector in which no rule can answer: the same as its no-match path.
void CFileTypeRecovery::NoteEmptySector() {
  CarveContext& context = carve_.context();
  context.checkTsContinuation = 1;
  context.lastCarveWasMts = 0;
}

SweepAnswer CFileTypeRecovery::OfferSector(const SweptSector& sector, uint64_t* step) {
  *step = 1;
  if (!plainSweep_ && !MayMatchFileTypeTable(sector.bytes, static_cast<int32_t>(sector.sectorBytes))) {
    // No rule can answer: carving would only note the gap.
    NoteEmptySector();
    return SweepAnswer::kTaken;
  }
  return CarveOfferedSector(sector, step);
}

// Out of line: the sectors no rule can answer, nearly all of them, pay nothing for it.
__attribute__((noinline)) SweepAnswer CFileTypeRecovery::CarveOfferedSector(
    const SweptSector& sector, uint64_t* step) {
  const auto ss = static_cast<int32_t>(sector.sectorBytes);
  SweepProgress& progress = *sector.progress;
  uint64_t advance = 1;
  // The read-ons take what the read-ahead already holds.
  CarveContext& context = carve_.context();
  context.lender = readAhead_;
  const int32_t rc = CarveSector(ss, sector.bytes, ss, sector.absolute, progress.sectorsSwept,
                                 progress.sectorsTotal, progress.remainingSeconds, sector.source,
                                 &advance, &progress.itemsFound);
  context.lender = nullptr;
  if (rc == CancelCode) return SweepAnswer::kStopped;
  *step = std::max<uint64_t>(1, advance);
  return SweepAnswer::kTaken;
}
