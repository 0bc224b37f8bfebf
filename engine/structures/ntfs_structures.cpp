/*
 * Turns raw NTFS bytes into checked structures, from the boot sector through file records to the
 * place of data on the volume. A record is tested with UpdateSequenceIntact, repaired in place by
 * ApplyUpdateSequence, and then read through ParseFileRecordHeader and AttributeWalker. The order
 * matters, because the repair overwrites the stride ends that the test compares. The attributes
 * found go to the resident readers or to the run decoder, whose list LocateInRuns and
 * LocateMftRecord translate into volume positions. An AttributeRef points into the record buffer,
 * so that buffer must outlive it.
 */
#include "engine/structures/ntfs_structures.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "engine/structures/byte_order.h"
#include "platform/text_encoding.h"

namespace {

constexpr uint32_t kMaxClusterBytes = 2u * 1024 * 1024;
constexpr size_t kResidentHeaderBytes = 0x18;
constexpr size_t kNonResidentHeaderBytes = 0x40;
// The name's length and name space sit at 0x40 and 0x41, and its characters follow from here.
constexpr size_t kFileNameFixedBytes = 0x42;
constexpr size_t kAttributeListEntryMinBytes = 0x1A;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

// The count must not exceed 8, since a shift by 64 or more is undefined; DecodeMappingPairs checks
// this before calling.
uint64_t ReadLeBytes(const uint8_t* p, unsigned count) {
  uint64_t v = 0;
  for (unsigned i = 0; i < count; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Where the update-sequence array lies and how many strides it covers within `size` bytes.
struct UpdateSequenceLayout {
  size_t arrayOffset = 0;
  size_t strides = 0;
};

// Both ways of finding the array keep it clear of the first stride's last two bytes, so restoring
// those bytes cannot damage the array itself.
bool FindUpdateSequence(const uint8_t* record, size_t size, const RecordGeometry& geometry,
                        UpdateSequenceLayout* out) {
  if (record == nullptr || size < kNtfsUpdateStride) return false;
  const size_t stridesInBuffer = size / kNtfsUpdateStride;
  const uint16_t offset = ReadLe16(record + 4);
  const uint16_t count = ReadLe16(record + 6);
  // The header's own fields, when they describe an array inside the first stride.
  if (count >= 2 && (offset & 1) == 0 && offset >= 0x28 &&
      static_cast<size_t>(offset) + 2u * count <= kNtfsUpdateStride - 2) {
    out->arrayOffset = offset;
    // The count includes the update number, so 3 means two strides. A buffer shorter than the
    // record limits the strides to those it holds whole.
    out->strides = std::min<size_t>(count - 1u, stridesInBuffer);
    return true;
  }
  // With unusable header fields the array is assumed at 0x30 and the stride count is taken from
  // the geometry, with at least one.
  size_t strides = geometry.RecordBytes() / kNtfsUpdateStride;
  if (strides == 0) strides = 1;
  out->arrayOffset = 0x30;
  out->strides = std::min(strides, stridesInBuffer);
  return out->arrayOffset + 2 + 2 * out->strides <= kNtfsUpdateStride - 2;
}

}  // namespace

RecordGeometry DefaultRecordGeometry(uint32_t bytesPerSector) {
  RecordGeometry g;
  g.bytesPerSector = bytesPerSector == 0 ? 512 : bytesPerSector;
  // 512-byte sectors give records of two sectors, 1024 bytes; with any other size a record is one
  // sector.
  g.sectorsPerRecord = g.bytesPerSector == 512 ? 2 : 1;
  return g;
}

// *out is written only on success. An odd record size is tolerated, while a bad sector size,
// cluster size or MFT position fails the parse.
bool ParseNtfsBootSector(const uint8_t* data, size_t size, NtfsBootSector* out) {
  if (data == nullptr || out == nullptr || size < 512) return false;
  if (!LooksLikeNtfsBootSector(data, size)) return false;
  NtfsBootSector b;
  b.bytesPerSector = ReadLe16(data + 0x0B);
  if (b.bytesPerSector == 0) b.bytesPerSector = 512;
  if (!IsPowerOfTwo(b.bytesPerSector) || b.bytesPerSector < 512 || b.bytesPerSector > 4096)
    return false;
  // The fields a FAT boot sector uses (reserved sectors, FAT count, root entries, small sector
  // count, sectors per FAT, large sector count) are 0 on NTFS; the media byte is not.
  if (ReadLe16(data + 0x0E) != 0) return false;
  for (const int off : {0x10, 0x11, 0x12, 0x13, 0x14, 0x16, 0x17, 0x20, 0x21, 0x22, 0x23}) {
    if (data[off] != 0) return false;
  }
  const uint8_t spc = data[0x0D];
  if (spc == 0) return false;
  if (spc <= 0x80) {
    if (!IsPowerOfTwo(spc)) return false;
    b.sectorsPerCluster = spc;
  } else {
    // Large clusters: the byte is minus the power of two.
    const unsigned shift = 256u - spc;
    // Also keeps the shift within 32 bits. A byte of 0xF4 gives 256 - 244 = 12, or 4096 sectors,
    // which with 512-byte sectors is exactly the 2 MiB limit.
    if (shift > 21) return false;
    b.sectorsPerCluster = 1u << shift;
  }
  if (b.ClusterBytes() > kMaxClusterBytes) return false;
  b.totalSectors = ReadLe64(data + 0x28);
  b.mftLcn = ReadLe64(data + 0x30);
  b.mftMirrorLcn = ReadLe64(data + 0x38);
  if (b.totalSectors == 0 || b.mftLcn == 0 || b.mftLcn >= b.TotalClusters()) return false;
  // Signed: a positive value counts clusters, a negative one is minus the power of two in bytes.
  // 0xF6 is -10 and gives 1024 bytes.
  const auto perRecord = static_cast<int8_t>(data[0x40]);
  uint64_t recordBytes = 0;
  if (perRecord > 0)
    recordBytes = b.ClusterBytes() * static_cast<uint64_t>(perRecord);
  else if (perRecord < 0 && perRecord > -31)
    recordBytes = 1ull << (-perRecord);
  // An unusable size leaves recordBytes at its initial value instead of failing the volume.
  if (IsPowerOfTwo(recordBytes) && recordBytes >= 256 && recordBytes <= 65536)
    b.recordBytes = static_cast<uint32_t>(recordBytes);
  *out = b;
  return true;
}

RecordGeometry GeometryForVolume(const NtfsBootSector& boot, uint32_t bytesPerSector) {
  RecordGeometry g = DefaultRecordGeometry(bytesPerSector);
  // The volume's own size wins only if it is a whole number of sectors. Records of 1024 bytes on
  // 4096-byte sectors keep the default of one sector.
  if (boot.recordBytes >= g.bytesPerSector && boot.recordBytes % g.bytesPerSector == 0 &&
      boot.recordBytes <= kNtfsMaxRecordBytes)
    g.sectorsPerRecord = boot.recordBytes / g.bytesPerSector;
  return g;
}

bool HasFileMagic(const uint8_t* record, size_t size) {
  return record != nullptr && size >= 4 && ReadLe32(record) == kNtfsFileMagic;
}

// Puts back the two bytes that NTFS swapped for the update number at the end of each stride. It
// does not compare the number first, and a second run changes nothing because the saved words stay
// in place.
int32_t ApplyUpdateSequence(uint8_t* record, size_t size, const RecordGeometry& geometry) {
  if (record == nullptr || size == 0 || record[0] == 0) return kNoFileRecord;
  UpdateSequenceLayout layout;
  if (!FindUpdateSequence(record, size, geometry, &layout)) return kNoFileRecord;
  for (size_t i = 1; i <= layout.strides; ++i) {
    uint8_t* end = record + i * kNtfsUpdateStride - 2;
    // Slot 0 holds the update number, so the word saved for stride i lies at slot i.
    const uint8_t* saved = record + layout.arrayOffset + 2 * i;
    end[0] = saved[0];
    end[1] = saved[1];
  }
  return 0;
}

bool UpdateSequenceIntact(const uint8_t* record, size_t size, const RecordGeometry& geometry) {
  UpdateSequenceLayout layout;
  if (!FindUpdateSequence(record, size, geometry, &layout) || layout.strides == 0) return false;
  const uint16_t number = ReadLe16(record + layout.arrayOffset);
  for (size_t i = 1; i <= layout.strides; ++i) {
    // A stride end that differs from the number means that part of the record was not written
    // together with the rest.
    if (ReadLe16(record + i * kNtfsUpdateStride - 2) != number) return false;
  }
  return true;
}

bool ParseFileRecordHeader(const uint8_t* record, size_t size, FileRecordHeader* out) {
  // 0x30 bytes cover each fixed field read below, up to the record number at 0x2C.
  if (out == nullptr || size < 0x30 || !HasFileMagic(record, size)) return false;
  FileRecordHeader h;
  h.updateSequenceOffset = ReadLe16(record + 0x04);
  h.updateSequenceCount = ReadLe16(record + 0x06);
  h.sequenceNumber = ReadLe16(record + 0x10);
  h.firstAttributeOffset = ReadLe16(record + 0x14);
  h.flags = ReadLe16(record + 0x16);
  h.bytesInUse = ReadLe32(record + 0x18);
  h.bytesAllocated = ReadLe32(record + 0x1C);
  // The low 48 bits are the record number; the upper 16 hold a sequence number and are dropped.
  h.baseRecord = ReadLe64(record + 0x20) & 0xFFFFFFFFFFFFull;
  // An update array that starts before 0x30 would overlap the four bytes at 0x2C, so they are read
  // as a record number only when it starts later.
  h.hasRecordNumber = h.updateSequenceOffset >= 0x30;
  if (h.hasRecordNumber) h.recordNumber = ReadLe32(record + 0x2C);
  if (h.bytesInUse > size || h.firstAttributeOffset < 0x2A ||
      h.firstAttributeOffset >= h.bytesInUse)
    return false;
  *out = h;
  return true;
}

bool AttributeWalker::Next(AttributeRef* out) {
  // Four bytes are enough to recognise the end marker, which may be the last thing in the record;
  // a real attribute needs 16 before its header is read.
  if (done_ || record_ == nullptr || offset_ + 4 > bound_) return false;
  const uint8_t* p = record_ + offset_;
  const uint32_t type = ReadLe32(p);
  if (type == kNtfsAttrEnd || type == 0 || offset_ + 16 > bound_) {
    done_ = true;
    return false;
  }
  const uint32_t length = ReadLe32(p + 4);
  const bool nonResident = p[8] != 0;
  const size_t minimum = nonResident ? kNonResidentHeaderBytes : kResidentHeaderBytes;
  // The minimum keeps the walk moving forward, as a length of 0 would return the same attribute
  // forever. After a bad length the next header cannot be found, so the walk ends for good.
  if (length < minimum || length > bound_ - offset_) {
    done_ = true;
    return false;
  }
  out->type = type;
  out->length = length;
  out->offset = static_cast<uint32_t>(offset_);
  out->nonResident = nonResident;
  out->nameLength = p[9];
  out->bytes = p;
  offset_ += length;
  return true;
}

bool ResidentValue(const AttributeRef& attribute, const uint8_t** value, uint32_t* length) {
  if (attribute.nonResident || attribute.bytes == nullptr ||
      attribute.length < kResidentHeaderBytes)
    return false;
  const uint32_t valueLength = ReadLe32(attribute.bytes + 0x10);
  const uint16_t valueOffset = ReadLe16(attribute.bytes + 0x14);
  // The offset is tested first so that the subtraction cannot wrap. An attribute of 0x60 bytes
  // with its value at 0x18 can hold at most 0x48.
  if (valueOffset > attribute.length || valueLength > attribute.length - valueOffset) return false;
  if (value) *value = attribute.bytes + valueOffset;
  if (length) *length = valueLength;
  return true;
}

// Copies the fields unjudged; DecodeDataRuns checks runsOffset before following it.
bool ReadNonResidentInfo(const AttributeRef& attribute, NonResidentInfo* out) {
  if (!attribute.nonResident || attribute.bytes == nullptr ||
      attribute.length < kNonResidentHeaderBytes || out == nullptr)
    return false;
  const uint8_t* p = attribute.bytes;
  out->firstVcn = ReadLe64(p + 0x10);
  out->lastVcn = ReadLe64(p + 0x18);
  out->runsOffset = ReadLe16(p + 0x20);
  out->allocatedSize = ReadLe64(p + 0x28);
  out->realSize = ReadLe64(p + 0x30);
  out->initializedSize = ReadLe64(p + 0x38);
  out->attributeFlags = ReadLe16(p + 0x0C);
  out->compressionUnit = p[0x22];
  return true;
}

bool DecodeDataRuns(const AttributeRef& attribute, DataRunList* runs, uint64_t volumeClusters) {
  NonResidentInfo info;
  if (runs == nullptr || !ReadNonResidentInfo(attribute, &info)) return false;
  if (info.runsOffset < kNonResidentHeaderBytes || info.runsOffset >= attribute.length)
    return false;
  return DecodeMappingPairs(attribute.bytes + info.runsOffset,
                            attribute.length - info.runsOffset, runs, volumeClusters);
}

// Appends to the list without clearing it, and runs decoded before a failure stay there. Offsets
// count from cluster 0 in each call, while LocateInRuns keeps one sum over the whole list, so it
// expects runs from a single call.
bool DecodeMappingPairs(const uint8_t* pairs, size_t size, DataRunList* runs,
                        uint64_t volumeClusters) {
  if (pairs == nullptr || runs == nullptr) return false;
  int64_t lcn = 0;
  size_t pos = 0;
  while (pos < size) {
    const uint8_t header = pairs[pos];
    if (header == 0) return true;
    // The low half is the width of the count, the high half the width of the offset. Bytes 21 10
    // 00 20 (hex) mean 16 clusters at 0x2000, or 8192; 11 08 F0 then means 8 clusters at 8192 - 16
    // = 8176.
    const unsigned countBytes = header & 0x0F;
    const unsigned offsetBytes = header >> 4;
    if (countBytes == 0 || countBytes > 8 || offsetBytes > 8) return false;
    if (1 + countBytes + offsetBytes > size - pos) return false;
    DataRun run;
    run.clusterCount = ReadLeBytes(pairs + pos + 1, countBytes);
    if (run.clusterCount == 0) return false;
    // A run without an offset has no place on disk and leaves lcn alone, so the next offset counts
    // from the last real run.
    if (offsetBytes == 0) {
      run.sparse = true;
    } else {
      uint64_t raw = ReadLeBytes(pairs + pos + 1 + countBytes, offsetBytes);
      // A full 8-byte offset already carries its sign, and shifting by 64 would be undefined. The
      // single byte 0xF0 becomes -16.
      if (offsetBytes < 8 && (raw >> (8 * offsetBytes - 1)) & 1)
        raw |= ~0ull << (8 * offsetBytes);  // sign-extend
      run.lcnOffset = static_cast<int64_t>(raw);
      int64_t next = 0;
      if (__builtin_add_overflow(lcn, run.lcnOffset, &next) || next < 0) return false;
      // A volumeClusters of 0 turns the volume check off. The subtraction is reached only once
      // next is known to lie inside the volume.
      if (volumeClusters != 0 && (static_cast<uint64_t>(next) >= volumeClusters ||
                                  run.clusterCount > volumeClusters - static_cast<uint64_t>(next)))
        return false;
      lcn = next;
    }
    runs->push_back(run);
    pos += 1 + countBytes + offsetBytes;
  }
  // Running out of bytes exactly after a run is accepted like a zero terminator.
  return true;
}

uint64_t RunListClusters(const DataRunList& runs) {
  uint64_t total = 0;
  for (const DataRun& run : runs) {
    // An overflowing sum is reported as the largest value instead of wrapping to a small one.
    if (__builtin_add_overflow(total, run.clusterCount, &total)) return UINT64_MAX;
  }
  return total;
}

bool LocateInRuns(const DataRunList& runs, uint64_t clusterBytes, uint64_t dataOffset,
                  RunLocation* out) {
  if (out == nullptr || clusterBytes == 0) return false;
  uint64_t start = 0;
  int64_t lcn = 0;
  for (const DataRun& run : runs) {
    uint64_t runBytes = 0;
    if (__builtin_mul_overflow(run.clusterCount, clusterBytes, &runBytes)) return false;
    // Offsets are relative, so they must be summed for the skipped runs as well.
    if (!run.sparse && __builtin_add_overflow(lcn, run.lcnOffset, &lcn)) return false;
    // start never passes dataOffset, because a run is skipped only when it ends at or before it;
    // the unsigned difference is therefore exact. With 4096-byte clusters and runs of 16 and 8,
    // offset 70000 lies 4464 bytes into the second run, with 28304 contiguous bytes left.
    if (dataOffset - start < runBytes) {
      const uint64_t within = dataOffset - start;
      out->sparse = run.sparse;
      out->contiguousBytes = runBytes - within;
      out->volumeByte = 0;
      if (!run.sparse) {
        uint64_t base = 0;
        if (lcn < 0 || __builtin_mul_overflow(static_cast<uint64_t>(lcn), clusterBytes, &base) ||
            __builtin_add_overflow(base, within, &out->volumeByte))
          return false;
      }
      return true;
    }
    if (__builtin_add_overflow(start, runBytes, &start)) return false;
  }
  return false;
}

// Treats the MFT as a file and finds the byte where the record starts. With 1024-byte records, 8
// sectors of 512 bytes per cluster and a first run at cluster 100, record 5 is at offset 5120,
// which is sector 810.
bool LocateMftRecord(const DataRunList& mftRuns, uint32_t sectorsPerCluster,
                     const RecordGeometry& geometry, uint64_t number, uint64_t* sector) {
  if (sector == nullptr || geometry.bytesPerSector == 0) return false;
  const uint64_t clusterBytes = static_cast<uint64_t>(sectorsPerCluster) * geometry.bytesPerSector;
  uint64_t offset = 0;
  if (__builtin_mul_overflow(number, static_cast<uint64_t>(geometry.RecordBytes()), &offset))
    return false;
  RunLocation where;
  if (!LocateInRuns(mftRuns, clusterBytes, offset, &where) || where.sparse) return false;
  *sector = where.volumeByte / geometry.bytesPerSector;
  return true;
}

bool ParseFileName(const AttributeRef& attribute, FileNameInfo* out) {
  const uint8_t* v = nullptr;
  uint32_t length = 0;
  if (out == nullptr || attribute.type != kNtfsAttrFileName ||
      !ResidentValue(attribute, &v, &length) || length < kFileNameFixedBytes)
    return false;
  const uint8_t nameLength = v[0x40];
  // The length counts UTF-16 units of two bytes: a name of 10 needs 0x42 + 20 = 86 bytes.
  if (kFileNameFixedBytes + 2u * nameLength > length) return false;
  const uint64_t parent = ReadLe64(v);
  // The reference packs the record number below a 16-bit sequence number; the cast keeps the low
  // 32 bits of the record number.
  out->parentRecord = static_cast<uint32_t>(parent);
  out->parentSequence = static_cast<uint16_t>(parent >> 48);
  out->created = ReadLe64(v + 0x08);
  out->lastWrite = ReadLe64(v + 0x10);
  out->lastAccess = ReadLe64(v + 0x20);
  out->realSize = ReadLe64(v + 0x30);
  out->nameSpace = v[0x41];
  out->name = Utf16LeBytesToUtf8(v + kFileNameFixedBytes, nameLength);
  return true;
}

// Stops at the first entry that is malformed or marks the end and returns those before it, so a
// damaged list still yields its sound beginning.
std::vector<AttributeListEntry> ParseAttributeList(const uint8_t* value, size_t size,
                                                   size_t maxEntries) {
  std::vector<AttributeListEntry> entries;
  if (value == nullptr) return entries;
  size_t pos = 0;
  while (entries.size() < maxEntries && size - pos >= kAttributeListEntryMinBytes) {
    const uint8_t* p = value + pos;
    AttributeListEntry e;
    e.type = ReadLe32(p);
    e.length = ReadLe16(p + 4);
    // The minimum length guarantees progress, and the upper limit keeps size - pos from wrapping
    // on the next round.
    if (e.type == 0 || e.type == kNtfsAttrEnd || e.length < kAttributeListEntryMinBytes ||
        e.length > size - pos)
      break;
    e.nameLength = p[6];
    e.firstVcn = ReadLe64(p + 8);
    const uint64_t reference = ReadLe64(p + 0x10);
    e.recordNumber = reference & 0xFFFFFFFFFFFFull;
    e.sequenceNumber = static_cast<uint16_t>(reference >> 48);
    e.instance = ReadLe16(p + 0x18);
    entries.push_back(e);
    pos += e.length;
  }
  return entries;
}
