#include "engine/fat/professional_fat_recovery.h"
#include "engine/store/scan_result_store.h"
#include "engine/structures/fat_structures.h"

const char* CProfessionalFatRecovery::SweepStorePrefix() const { return kDeepFatScanPrefix; }

int32_t CProfessionalFatRecovery::BeginSweep(const SweepStart& start) {
  const int32_t rc = BeginScan(start.savedStore.c_str());
  if (rc != 0) return rc;
  // A damaged or missing boot sector is no reason to stop: layouts also come from folders.
  ReadBootSector();
  return 0;
}

SweepAnswer CProfessionalFatRecovery::OfferSector(const SweptSector& sector, uint64_t* step) {
  // The first entry's first look inline: it turns nearly every sector away without a call.
  if (sector.bytes[0] == '.' && IsDotDirPair(sector.bytes)) {
    AddDirectorySector(sector.bytes, sector.absolute);
  } else if ((sector.sectorBytes < kFatDirEntryBytes || MayBePlausibleDirEntry(sector.bytes)) &&
             IsPlausibleDirCluster(sector.bytes, sector.sectorBytes)) {
    AddDirectoryFragment(sector.bytes, sector.absolute);
  } else {
    // A volume's boot sector met on the way (a whole disk): its FAT names the directories of
    // later directory clusters.
    if (sector.sectorBytes >= kFatBootSectorBytes && sector.bytes[510] == 0x55 &&
        sector.bytes[511] == 0xAA)
      chainHeads_.AddVolume(sector.bytes, sector.sectorBytes, sector.absolute,
                            static_cast<uint32_t>(bytesPerSector_));
    return SweepAnswer::kPassed;
  }
  *step = 1;
  return SweepAnswer::kTaken;
}
