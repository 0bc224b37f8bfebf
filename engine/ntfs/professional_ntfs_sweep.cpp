#include <algorithm>
#include <cstring>

#include "engine/ntfs/professional_ntfs_recovery.h"
#include "engine/structures/byte_order.h"

namespace {

// The largest record the sweep takes, and the room one is read whole into from the source.
constexpr uint32_t kSweptRecordBytes = 4096;

// The sweep's test for a FILE record at the start of a sector. Volumes made with larger
// records (4 KiB on 4K-sector disks, even when read as an image of 512-byte sectors) carry their
// own size: any power of two from 1024 to kSweptRecordBytes. Returns the record's size, 0 when
// it is none.
uint32_t FileRecordBytes(const uint8_t* s, uint32_t sectorSize) {
  if (sectorSize < 512 || std::memcmp(s, "FILE", 4) != 0) return 0;
  const uint32_t allocated = ReadLe32(s + 0x1C);
  if (allocated < 1024 || allocated > kSweptRecordBytes || (allocated & (allocated - 1)) != 0)
    return 0;
  if (ReadLe32(s + 0x18) > allocated || ReadLe16(s + 0x30) != ReadLe16(s + 0x1FE)) return 0;
  return allocated;
}

bool IsDirectoryRecord(const uint8_t* record) { return (ReadLe16(record + 0x16) & 0x02) != 0; }

}  // namespace

int32_t CProfessionalNtfsRecovery::BeginSweep(const SweepStart& start) {
  return BeginScan(start.savedStore.c_str());
}

SweepAnswer CProfessionalNtfsRecovery::OfferSector(const SweptSector& sector, uint64_t* step) {
  const uint32_t ss = sector.sectorBytes;
  const uint32_t recordBytes = FileRecordBytes(sector.bytes, ss);
  if (recordBytes == 0) {
    // Not ours to take, but a volume's boot sector tells where its records lie. Most sectors
    // fail the cheap first look.
    if (LooksLikeNtfsBootSector(sector.bytes, ss))
      volumes_.NoteSweptBootSector(sector.bytes, ss, sector.absolute);
    return SweepAnswer::kPassed;
  }
  *step = 1;
  std::vector<uint8_t>& record = sweptRecord_;
  record.resize(kSweptRecordBytes);
  const uint64_t recordSectors = (recordBytes + ss - 1) / ss;
  if (recordSectors <= sector.sectorsInView) {
    std::memcpy(record.data(), sector.bytes, recordBytes);
  } else {
    // The record runs past the sweep's buffer: read it whole from the source.
    std::fill(record.begin(), record.end(), 0);
    const DiskHandle* source = sector.source;
    const uint64_t want = std::max<uint64_t>(1, kSweptRecordBytes / ss);
    const uint64_t avail = source->totalSectors > sector.absolute ? source->totalSectors - sector.absolute : 0;
    int32_t got = 0;
    ReadSectors(sector.source, record.data(), sector.absolute,
                static_cast<int32_t>(std::min(want, avail)), static_cast<int32_t>(ss), &got);
    if (got <= 0 || static_cast<uint64_t>(got) * ss < recordBytes) return SweepAnswer::kTaken;
  }
  if (!IsDirectoryRecord(record.data())) AddMftRecord(record.data(), recordBytes, sector.absolute);
  return SweepAnswer::kTaken;
}
