#pragma once
// The few NTFS on-disk structures that both NTFS engines read: the boot sector, FILE records
// with their update sequence, attributes, $FILE_NAME values and data runs. Everything here
// works on caller-supplied bytes with their size and never reads past that size: all of it
// comes from disks and is untrusted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/structures/byte_order.h"

constexpr uint32_t kNtfsFileMagic = 0x454C4946;  // "FILE"
constexpr uint32_t kNtfsAttrAttributeList = 0x20;
constexpr uint32_t kNtfsAttrFileName = 0x30;
constexpr uint32_t kNtfsAttrData = 0x80;
constexpr uint32_t kNtfsAttrIndexAllocation = 0xA0;
constexpr uint32_t kNtfsAttrEnd = 0xFFFFFFFF;
constexpr uint32_t kNtfsRecordMft = 0;
constexpr uint32_t kNtfsRecordMftMirr = 1;
constexpr uint32_t kNtfsRecordRoot = 5;
constexpr uint32_t kNtfsRecordBitmap = 6;
// The folder of the volume's own files ($Quota, $ObjId, $Reparse, $UsnJrnl ...): indexes and
// named streams, nothing a user lost and nothing an engine can copy out.
constexpr uint32_t kNtfsRecordExtend = 11;

// Results of the record readers besides the result codes: no FILE record is at that place (or
// its update sequence cannot be undone), and a record holds no data stream to copy.
constexpr int32_t kNoFileRecord = -1;
constexpr int32_t kNoDataStream = -100;
constexpr uint32_t kNtfsLastSystemRecord = 11;
constexpr uint16_t kNtfsFlagInUse = 0x0001;
constexpr uint16_t kNtfsFlagDirectory = 0x0002;
constexpr uint8_t kNtfsNamespaceWin32 = 1;
constexpr uint8_t kNtfsNamespaceDos = 2;
// The update sequence protects every 512 bytes of a record, whatever the sector size.
constexpr uint32_t kNtfsUpdateStride = 512;
// The largest record any reader accepts; also the size of one record read (16 sectors of 512).
constexpr uint32_t kNtfsMaxRecordBytes = 8192;

// One extent of a non-resident attribute, in the on-disk form: the first cluster as a signed
// offset from the previous run's first cluster. A sparse run has no clusters on disk, reads as
// zeros and does not move the running cluster number.
struct DataRun {
  uint64_t clusterCount = 0;
  int64_t lcnOffset = 0;
  bool sparse = false;
};
using DataRunList = std::vector<DataRun>;

// Sector size of the engine and the sectors of one MFT record.
struct RecordGeometry {
  uint32_t sectorsPerRecord = 2;
  uint32_t bytesPerSector = 512;
  uint32_t RecordBytes() const { return sectorsPerRecord * bytesPerSector; }
};

// 1 KiB records on 512-byte sectors, one sector per record otherwise.
RecordGeometry DefaultRecordGeometry(uint32_t bytesPerSector);

struct NtfsBootSector {
  uint32_t bytesPerSector = 512;
  uint32_t sectorsPerCluster = 0;
  uint64_t totalSectors = 0;
  uint64_t mftLcn = 0;
  uint64_t mftMirrorLcn = 0;
  // The MFT record size the volume declares; 0 when the field is unusable.
  uint32_t recordBytes = 0;
  uint64_t ClusterBytes() const { return static_cast<uint64_t>(bytesPerSector) * sectorsPerCluster; }
  uint64_t TotalClusters() const { return sectorsPerCluster ? totalSectors / sectorsPerCluster : 0; }
};

// The one test of an NTFS boot sector (recognition, the engines, the sweep): "NTFS    " OEM id,
// the 0x55AA end mark, a power-of-two sector size from 512 to 4096 (0 taken as 512), the FAT
// fields 0, a cluster of 1 to 128 sectors or the encoded large-cluster form (at most 2 MiB), a
// non-zero size and an $MFT inside the volume. false when any check fails.
bool ParseNtfsBootSector(const uint8_t* data, size_t size, NtfsBootSector* out);
// Its first, cheap part (the OEM id, then the end mark of a sector of `size` bytes, at least 11):
// what a sweep asks of every sector before the whole test, inline so that it costs one compare.
constexpr uint64_t kNtfsOemId = 0x202020205346544EULL;  // "NTFS    "
inline bool LooksLikeNtfsBootSector(const uint8_t* data, size_t size) {
  return ReadLe64(data + 3) == kNtfsOemId && size >= 512 && data[510] == 0x55 &&
         data[511] == 0xAA;
}

// The record geometry for a volume: the record size the boot sector declares when it is a
// whole number of sectors no larger than kNtfsMaxRecordBytes, otherwise the default rule.
RecordGeometry GeometryForVolume(const NtfsBootSector& boot, uint32_t bytesPerSector);

bool HasFileMagic(const uint8_t* record, size_t size);

// Undoes the update sequence in place: the last two bytes of every 512-byte stride of the record
// get back the bytes saved in the update-sequence array. The array's place and count come from
// the header when they fit the record (the count is one more than the strides), else from the
// usual place (0x30) and the geometry. Only strides inside `size` are touched. Returns 0, or
// kNoFileRecord for a null or empty buffer, one whose first byte is 0, or one too short to hold the array.
// A stride whose end does not carry the sequence number (a torn write) is patched all the same.
int32_t ApplyUpdateSequence(uint8_t* record, size_t size, const RecordGeometry& geometry);

// Whether every stride of the record ends with the update sequence number (before fix-up).
bool UpdateSequenceIntact(const uint8_t* record, size_t size, const RecordGeometry& geometry);

struct FileRecordHeader {
  uint16_t updateSequenceOffset = 0;
  uint16_t updateSequenceCount = 0;
  uint16_t sequenceNumber = 0;
  uint16_t firstAttributeOffset = 0;
  uint16_t flags = 0;
  uint32_t bytesInUse = 0;
  uint32_t bytesAllocated = 0;
  uint64_t baseRecord = 0;  // 48-bit record number of the base record; 0 for a base record
  uint32_t recordNumber = 0;
  bool hasRecordNumber = false;  // records of older NTFS versions do not carry their number
  bool InUse() const { return (flags & kNtfsFlagInUse) != 0; }
  bool IsDirectory() const { return (flags & kNtfsFlagDirectory) != 0; }
};

// Reads the header of a FILE record of `size` bytes and checks that its fields keep every walk
// inside the record: the first attribute lies after the header and before the bytes in use,
// and the bytes in use do not exceed `size`. false for anything else.
bool ParseFileRecordHeader(const uint8_t* record, size_t size, FileRecordHeader* out);

// One attribute as the walk met it; `bytes` points at its header and holds `length` bytes.
struct AttributeRef {
  uint32_t type = 0;
  uint32_t length = 0;
  uint32_t offset = 0;  // from the record's start
  bool nonResident = false;
  uint8_t nameLength = 0;
  const uint8_t* bytes = nullptr;
};

// Steps through a record's attributes from `firstOffset` up to `bound` bytes (the bytes in use,
// no more than the buffer). Ends at the end marker, at a type 0, at a length too short for its
// header, and at an attribute that would reach past the bound: it always moves forward.
class AttributeWalker {
 public:
  AttributeWalker(const uint8_t* record, size_t bound, uint32_t firstOffset)
      : record_(record), bound_(bound), offset_(firstOffset) {}
  bool Next(AttributeRef* out);

 private:
  const uint8_t* record_;
  size_t bound_;
  size_t offset_;
  bool done_ = false;
};

// A resident attribute's value, checked to lie inside the attribute.
bool ResidentValue(const AttributeRef& attribute, const uint8_t** value, uint32_t* length);

// The attribute flags' compression method: 1 is LZNT1 in units of 2^compressionUnit clusters.
constexpr uint16_t kNtfsAttrCompressionMask = 0x00FF;
constexpr uint16_t kNtfsAttrCompressedLznt1 = 0x0001;

struct NonResidentInfo {
  uint64_t firstVcn = 0;
  uint64_t lastVcn = 0;
  uint16_t runsOffset = 0;
  uint64_t allocatedSize = 0;
  uint64_t realSize = 0;
  uint64_t initializedSize = 0;
  uint16_t attributeFlags = 0;
  uint8_t compressionUnit = 0;  // log2 of the clusters of one compression unit
  bool Compressed() const { return (attributeFlags & kNtfsAttrCompressionMask) != 0; }
};

// The non-resident header fields; false when the attribute is resident or too short.
bool ReadNonResidentInfo(const AttributeRef& attribute, NonResidentInfo* out);

// Decodes the data runs of a non-resident attribute into `runs` (appended). Runs of any length
// up to the attribute's end are decoded; a run header of 0 ends the list, and so do a size
// nibble above 8, a zero count, a run reaching past the attribute, and a running cluster number
// that leaves the volume (0..volumeClusters; volumeClusters 0 means unknown, only negatives are
// refused). A run without an offset is sparse. Returns false when the list ended on a fault
// (the runs decoded before it stay).
bool DecodeDataRuns(const AttributeRef& attribute, DataRunList* runs, uint64_t volumeClusters = 0);

// The same on the raw mapping-pairs bytes.
bool DecodeMappingPairs(const uint8_t* pairs, size_t size, DataRunList* runs,
                        uint64_t volumeClusters = 0);

uint64_t RunListClusters(const DataRunList& runs);

// Where byte `dataOffset` of an attribute's data lies: in a sparse run (no disk position) or at
// `volumeByte` from the volume's start, with `contiguousBytes` following it in the same run.
struct RunLocation {
  bool sparse = false;
  uint64_t volumeByte = 0;
  uint64_t contiguousBytes = 0;
};

// false when the offset lies beyond the runs or a position would overflow.
bool LocateInRuns(const DataRunList& runs, uint64_t clusterBytes, uint64_t dataOffset,
                  RunLocation* out);

// The sector (relative to the volume's first sector) of MFT record `number`'s first sector
// through the $MFT's runs; false when no run holds it or it lies in a sparse run.
bool LocateMftRecord(const DataRunList& mftRuns, uint32_t sectorsPerCluster,
                     const RecordGeometry& geometry, uint64_t number, uint64_t* sector);

struct FileNameInfo {
  uint32_t parentRecord = 0;     // low 32 bits of the parent reference
  uint16_t parentSequence = 0;
  uint64_t created = 0;
  uint64_t lastWrite = 0;
  uint64_t lastAccess = 0;
  uint64_t realSize = 0;
  uint8_t nameSpace = 0;
  std::string name;  // UTF-8
};

// A resident $FILE_NAME value, its name checked to lie inside the value.
bool ParseFileName(const AttributeRef& attribute, FileNameInfo* out);

struct AttributeListEntry {
  uint32_t type = 0;
  uint16_t length = 0;
  uint8_t nameLength = 0;
  uint64_t firstVcn = 0;
  uint64_t recordNumber = 0;  // 48 bits
  uint16_t sequenceNumber = 0;
  uint16_t instance = 0;  // the listed attribute's id in its record
};

// Reads the entries of an $ATTRIBUTE_LIST value (at most maxEntries); stops at a short or
// zero-length entry and at the value's end.
std::vector<AttributeListEntry> ParseAttributeList(const uint8_t* value, size_t size,
                                                   size_t maxEntries = 4096);
