#pragma once
// One NTFS volume on a source: its boot sector, the $MFT's run list, MFT records read through
// those runs (records that cross a run boundary included), a file record's names and data
// gathered across its extension records, and the allocation bitmap. Every read goes through
// the sector reader.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/structures/ntfs_structures.h"
#include "engine/core/sector_reader.h"

// What a base FILE record says about its file, its extension records included.
struct NtfsFileInfo {
  FileRecordHeader header;
  bool hasName = false;
  FileNameInfo name;  // the first name that is not a DOS name, else the first
  bool hasData = false;  // the unnamed $DATA stream
  bool dataResident = false;
  std::vector<uint8_t> residentData;
  uint64_t dataSize = 0;
  uint64_t initializedSize = 0;  // bytes past it read as zeros
  DataRunList runs;  // every extent in order, offsets chained across extents
  // The first extent's attribute flags and compression unit (a compressed stream's).
  uint16_t dataFlags = 0;
  uint8_t compressionUnit = 0;
  // Not 0: the attribute list places extents that could not all be found (the runs hold those
  // before the fault); the stream is not to be read.
  int32_t dataError = 0;
};

class NtfsVolume {
 public:
  // Reads the boot sector at partitionStart (in units of diskSectorBytes) and the $MFT's runs.
  // The disk is not owned. An $MFT that cannot be read leaves the volume open with no records.
  // A boot sector that cannot be read is taken from its backup in the partition's last sector
  // (of `partitionSectors`, when known).
  int32_t Open(DiskHandle* disk, uint64_t partitionStart, uint32_t diskSectorBytes,
               uint64_t partitionSectors = 0);

  bool IsOpen() const { return disk_ != nullptr; }
  const NtfsBootSector& boot() const { return boot_; }
  const RecordGeometry& geometry() const { return geometry_; }
  uint32_t bytesPerSector() const { return boot_.bytesPerSector; }
  uint32_t sectorsPerCluster() const { return boot_.sectorsPerCluster; }
  uint64_t clusterBytes() const { return boot_.ClusterBytes(); }
  uint32_t recordBytes() const { return geometry_.RecordBytes(); }
  uint64_t partitionStart() const { return partitionStart_; }
  // The volume's first byte on the disk, and the disk's unit of reading.
  uint64_t partitionByteStart() const { return partitionByteStart_; }
  uint32_t readUnit() const { return readUnit_; }
  const DataRunList& mftRuns() const { return mftRuns_; }
  uint64_t MftRecordCount() const { return mftRecords_; }

  // The absolute sector (in bytesPerSector units) of record `number`'s first byte.
  bool RecordSector(uint64_t number, uint64_t* sector) const;

  // Reads records [first, first + count) of the $MFT as stored (no fix-up) into buffer, which
  // holds count × recordBytes bytes; holes of the $MFT read as zeros.
  int32_t ReadMftRecords(uint64_t first, uint32_t count, uint8_t* buffer) const;

  // Reads record `number`, applies its update sequence and checks that it is a FILE record
  // carrying that number. kNoFileRecord when it is not.
  int32_t ReadRecord(uint64_t number, std::vector<uint8_t>* record) const;

  // Gathers a fixed-up base record's names and unnamed $DATA, following its attribute list
  // into extension records of the same base. false when the header is unusable.
  bool ParseFile(uint64_t number, const uint8_t* record, size_t size, NtfsFileInfo* out) const;

  // Reads `length` bytes of an attribute's data from byte `offset` through its runs; holes
  // read as zeros. 0, a read error, or 30 when the runs end first.
  int32_t ReadRunData(const DataRunList& runs, uint64_t offset, uint8_t* buffer,
                      size_t length) const;

  // Reads volume bytes [volumeByte, volumeByte + length), both multiples of the sector size.
  int32_t ReadVolume(uint64_t volumeByte, void* buffer, size_t length) const;

  // Reads the $Bitmap whole; a part that cannot be read counts as free.
  int32_t LoadBitmap();
  // The next free extent at or after *position (sectors from the volume's start); length 0
  // when none is left. Positions and lengths are clipped to sectorCount.
  void NextFreeExtent(uint64_t sectorCount, uint64_t* position, uint64_t* length) const;
  bool ClusterAllocated(uint64_t cluster) const;

 private:
  DiskHandle* disk_ = nullptr;
  uint64_t partitionStart_ = 0;
  uint64_t partitionByteStart_ = 0;
  uint32_t readUnit_ = 512;
  NtfsBootSector boot_;
  RecordGeometry geometry_;
  DataRunList mftRuns_;
  uint64_t mftRecords_ = 0;
  std::vector<uint8_t> bitmap_;
};
