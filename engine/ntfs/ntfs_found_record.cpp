/*
 * Turns the bytes of one FILE record into an NtfsFoundRecord without reading anything more from
 * the source. ReadFoundRecord walks the attributes once while TakeName and TakeData fill the
 * result. It then settles runsComplete before deriving the cluster size, because that division is
 * meaningful only when the runs cover the whole stream.
 */
#include "engine/ntfs/ntfs_found_record.h"

#include "engine/structures/byte_order.h"

namespace {

constexpr uint32_t kMinClusterBytes = 512;
constexpr uint32_t kMaxClusterBytes = 2u * 1024 * 1024;

bool IsPowerOfTwo(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

void TakeName(const FileNameInfo& name, NtfsFoundRecord* out) {
  // A DOS 8.3 name gives way to the long name of the same file.
  if (!out->hasName || (out->name.nameSpace == kNtfsNamespaceDos &&
                        name.nameSpace != kNtfsNamespaceDos)) {
    out->name = name;
    out->hasName = true;
  }
}

void TakeData(const AttributeRef& attribute, uint64_t volumeClusters, NtfsFoundRecord* out) {
  if (!attribute.nonResident) {
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (!ResidentValue(attribute, &value, &length)) return;
    out->hasData = true;
    out->dataResident = true;
    // Rebases the value from the attribute to the record: an attribute at 0x100 whose value starts
    // 0x18 bytes in gives 0x118.
    out->residentOffset = attribute.offset + static_cast<uint32_t>(value - attribute.bytes);
    out->residentLength = length;
    out->dataSize = length;
    out->runsComplete = true;
    return;
  }
  NonResidentInfo info;
  // An extent that starts past VCN 0 is a continuation, so hasData stays false and the walk may
  // still take a later attribute.
  if (!ReadNonResidentInfo(attribute, &info) || info.firstVcn != 0) return;
  out->hasData = true;
  out->dataResident = false;
  out->dataSize = info.realSize;
  out->allocatedSize = info.allocatedSize;
  out->initializedSize = info.initializedSize;
  out->lastVcn = info.lastVcn;
  out->dataFlags = info.attributeFlags;
  out->compressionUnit = info.compressionUnit;
  out->runs.clear();
  const bool clean = DecodeDataRuns(attribute, &out->runs, volumeClusters);
  const uint64_t clusters = RunListClusters(out->runs);
  // lastVcn is inclusive: 99 needs exactly 100 clusters. The UINT64_MAX test keeps the + 1 from
  // wrapping to 0, which an empty run list would match.
  out->runsComplete = clean && info.lastVcn < UINT64_MAX && clusters == info.lastVcn + 1;
}

}  // namespace

uint32_t ImpliedClusterBytes(uint64_t allocatedSize, const DataRunList& runs) {
  const uint64_t clusters = RunListClusters(runs);
  // Zero clusters would divide by zero, and a remainder means the sizes disagree. For example,
  // 1,048,576 bytes over 256 clusters gives 4,096.
  if (clusters == 0 || clusters == UINT64_MAX || allocatedSize % clusters != 0) return 0;
  const uint64_t bytes = allocatedSize / clusters;
  if (!IsPowerOfTwo(bytes) || bytes < kMinClusterBytes || bytes > kMaxClusterBytes) return 0;
  return static_cast<uint32_t>(bytes);
}

uint32_t DeclaredRecordBytes(const uint8_t* record, size_t size) {
  // 0x20 bytes are needed because the four-byte field at 0x1C ends there.
  if (!HasFileMagic(record, size) || size < 0x20) return 0;
  const uint32_t allocated = ReadLe32(record + 0x1C);
  if (allocated < kNtfsUpdateStride || allocated > kNtfsMaxRecordBytes ||
      allocated % kNtfsUpdateStride != 0)
    return 0;
  return allocated;
}

bool ReadFoundRecord(const uint8_t* record, size_t size, uint64_t volumeClusters,
                     NtfsFoundRecord* out, FoundRecordParts parts) {
  if (out == nullptr) return false;
  *out = NtfsFoundRecord{};
  if (!ParseFileRecordHeader(record, size, &out->header)) return false;
  AttributeWalker walker(record, out->header.bytesInUse, out->header.firstAttributeOffset);
  AttributeRef attribute;
  bool dataSeen = false;
  while (walker.Next(&attribute)) {
    if (attribute.type == kNtfsAttrAttributeList) {
      out->hasAttributeList = true;
    } else if (attribute.type == kNtfsAttrFileName && parts == FoundRecordParts::kWhole) {
      FileNameInfo name;
      if (ParseFileName(attribute, &name)) TakeName(name, out);
    } else if (attribute.type == kNtfsAttrData && attribute.nameLength == 0 && !dataSeen) {
      TakeData(attribute, volumeClusters, out);
      // Copied from hasData rather than set to true, so an attribute that TakeData refused does
      // not block the next unnamed one.
      dataSeen = out->hasData;
    }
  }
  // With an attribute list, further extents of the stream may live in other records.
  if (out->hasAttributeList && !out->dataResident) out->runsComplete = false;
  // Partial runs could give a plausible wrong size: 409,600 bytes over 100 clusters is 4,096, but
  // with only 50 of them known it would come out as 8,192.
  if (out->hasData && !out->dataResident && out->runsComplete)
    out->impliedClusterBytes = ImpliedClusterBytes(out->allocatedSize, out->runs);
  return true;
}

bool FirstLcn(const DataRunList& runs, uint64_t* lcn) {
  // The first offset counts from cluster 0, so it is the cluster number itself. On false *lcn is
  // left untouched.
  if (runs.empty() || runs.front().sparse || runs.front().lcnOffset <= 0) return false;
  *lcn = static_cast<uint64_t>(runs.front().lcnOffset);
  return true;
}
