/*
 * Follows the attribute list of a base FILE record into extension records to get a file's name or
 * its unnamed data stream. ReadAttributeListEntries comes first: its entries feed
 * ExtensionRecordName and, together with staleFrom, CollectListedStream. The latter splits them at
 * staleFrom and hands the parts in turn to TakeExtents, which carries one running cluster count
 * through both calls. An extension record is accepted only if its header names the base record as
 * owner, because a record can be reused by another file. Nothing is kept between calls; records
 * and list clusters come from the caller's NtfsRecordSource.
 */
#include "engine/ntfs/ntfs_attribute_list.h"

#include <algorithm>
#include <set>

#include "engine/structures/byte_order.h"
#include "platform/win_error.h"

namespace {

// NTFS keeps an attribute list below 256 KiB.
constexpr uint64_t kMaxAttributeListBytes = 256 * 1024;
// Bounds the work a damaged list can cause: the distinct records tried for a name, and the data
// entries, listed and stale together, followed for a stream.
constexpr size_t kMaxExtensionRecords = 256;
constexpr uint32_t kResidentValueOffset = 0x18;
// A $FILE_NAME value has 66 fixed bytes and up to 255 UTF-16 units of name, so its length runs
// from 66 to 576 bytes.
constexpr uint32_t kFileNameMinValue = 0x42;
constexpr uint32_t kFileNameMaxValue = 0x42 + 2 * 255;

// A later name wins only over a DOS name, so among several long names the first one met stays.
bool Better(const FileNameInfo& candidate, bool have, const FileNameInfo& current) {
  return !have || (current.nameSpace == kNtfsNamespaceDos && candidate.nameSpace != kNtfsNamespaceDos);
}

// An extension record of `base`, read through the source: its header, or false.
bool ReadExtension(NtfsRecordSource* source, uint64_t base, uint64_t number,
                   std::vector<uint8_t>* record, FileRecordHeader* header) {
  // An entry that points back at the base record is turned down before any read; TakeExtents
  // handles that case itself.
  if (number == base || source->ReadListedRecord(number, record) != 0) return false;
  return ParseFileRecordHeader(record->data(), record->size(), header) &&
         header->baseRecord == base;
}

// The $FILE_NAME that was removed from a record: its header from byte 8 on still lies behind
// the end marker that took its place, with the instance the list gives it.
bool RemovedFileName(const std::vector<uint8_t>& record, uint32_t end, uint16_t instance,
                     FileNameInfo* name) {
  const uint8_t* p = record.data() + end;
  // The size test stands first so that the header reads behind it stay inside the record. A zero
  // non-resident flag, a zero attribute name length, the instance and the value offset together
  // tell a leftover header from chance bytes.
  if (static_cast<size_t>(end) + kResidentValueOffset > record.size() || ReadLe32(p) != kNtfsAttrEnd ||
      p[8] != 0 || p[9] != 0 || ReadLe16(p + 0x0E) != instance ||
      ReadLe16(p + 0x14) != kResidentValueOffset)
    return false;
  const uint32_t valueLength = ReadLe32(p + 0x10);
  // The subtraction cannot wrap, since the header was shown to fit. With `end` at 512 in a
  // 1024-byte record, the value may have at most 1024 - 512 - 24 = 488 bytes.
  if (valueLength < kFileNameMinValue || valueLength > kFileNameMaxValue ||
      valueLength > record.size() - end - kResidentValueOffset)
    return false;
  // The end marker stands where the type was, so the reference is filled in by hand, its length
  // worked out from the value's length.
  AttributeRef attribute;
  attribute.type = kNtfsAttrFileName;
  attribute.length = kResidentValueOffset + valueLength;
  attribute.offset = end;
  attribute.bytes = p;
  return ParseFileName(attribute, name);
}

}  // namespace

int32_t ReadAttributeListEntries(const uint8_t* record, const FileRecordHeader& header,
                                 uint64_t volumeClusters, NtfsRecordSource* source,
                                 std::vector<AttributeListEntry>* entries, size_t* staleFrom) {
  entries->clear();
  *staleFrom = 0;
  AttributeWalker walker(record, header.bytesInUse, header.firstAttributeOffset);
  AttributeRef attribute;
  while (walker.Next(&attribute)) {
    if (attribute.type != kNtfsAttrAttributeList) continue;
    std::vector<uint8_t> value;
    if (!attribute.nonResident) {
      const uint8_t* bytes = nullptr;
      uint32_t length = 0;
      if (!ResidentValue(attribute, &bytes, &length)) return winerr::kFileCorrupt;
      value.assign(bytes, bytes + length);
    } else {
      NonResidentInfo info;
      DataRunList runs;
      if (!ReadNonResidentInfo(attribute, &info) || info.realSize > kMaxAttributeListBytes ||
          !DecodeDataRuns(attribute, &runs, volumeClusters))
        return winerr::kFileCorrupt;
      // Its clusters whole: libntfs-3g, deleting a file, cuts the list's size by an entry it
      // took out without writing the list again, so the last entry lies past the size.
      const uint64_t allocated = std::min(info.allocatedSize, kMaxAttributeListBytes);
      // The longer read is parsed whole, then its first realSize bytes again just to count the
      // entries that belong to the list. With a size of 400 and 4096 bytes allocated, entries
      // found beyond byte 400 get indexes from staleFrom on.
      if (allocated > info.realSize && source->ReadListValue(runs, allocated, &value) == 0) {
        *entries = ParseAttributeList(value.data(), value.size());
        *staleFrom = ParseAttributeList(value.data(), static_cast<size_t>(info.realSize)).size();
        return winerr::kSuccess;
      }
      // Reached when the list fills its clusters or the longer read failed; the listed bytes alone
      // then give the entries, none of them stale.
      if (const int32_t rc = source->ReadListValue(runs, info.realSize, &value); rc != 0) return rc;
    }
    *entries = ParseAttributeList(value.data(), value.size());
    *staleFrom = entries->size();
    return winerr::kSuccess;
  }
  return kNoDataStream;
}

bool ExtensionRecordName(uint64_t base, const std::vector<AttributeListEntry>& entries,
                         NtfsRecordSource* source, FileNameInfo* name) {
  bool found = false;
  std::set<uint64_t> visited;
  std::vector<uint8_t> record;
  for (const AttributeListEntry& e : entries) {
    // One pass over a record sees all its live names, so further entries for it are skipped. The
    // insert comes before the size test: 256 distinct records are tried and the 257th is the first
    // passed over.
    if (e.type != kNtfsAttrFileName || !visited.insert(e.recordNumber).second ||
        visited.size() > kMaxExtensionRecords)
      continue;
    FileRecordHeader header;
    if (!ReadExtension(source, base, e.recordNumber, &record, &header)) continue;
    AttributeWalker walker(record.data(), header.bytesInUse, header.firstAttributeOffset);
    AttributeRef attribute;
    // Moves along with the walk to the place where the end marker should be. If the removed name
    // was the sole attribute, it stays at the first attribute's offset.
    uint32_t end = header.firstAttributeOffset;
    bool live = false;
    while (walker.Next(&attribute)) {
      end = attribute.offset + attribute.length;
      FileNameInfo candidate;
      // A $FILE_NAME that does not parse does not count as live, so the bytes behind the end
      // marker still get their chance.
      if (attribute.type != kNtfsAttrFileName || !ParseFileName(attribute, &candidate)) continue;
      live = true;
      // *name may still be unset here; Better looks at it only once `found` is true.
      if (Better(candidate, found, *name)) *name = candidate;
      found = true;
    }
    FileNameInfo removed;
    if (!live && RemovedFileName(record, end, e.instance, &removed) && Better(removed, found, *name)) {
      *name = removed;
      found = true;
    }
  }
  return found;
}

namespace {

// Appends the extents that `data` (sorted by VCN) places at the end of those found so far.
int32_t TakeExtents(uint64_t number, const std::vector<AttributeListEntry>& data,
                    const uint8_t* base, size_t size, uint64_t volumeClusters,
                    NtfsRecordSource* source, uint64_t* have, NtfsListedStream* out) {
  std::vector<uint8_t> extension;
  for (const AttributeListEntry& e : data) {
    // *have is the next VCN needed. At 16, an entry for VCN 16 is taken, one for 10 is passed
    // over, and one for 20 would leave clusters 16 to 19 uncovered.
    if (e.firstVcn < *have) continue;  // an extent listed twice
    if (e.firstVcn > *have) return winerr::kFileCorrupt;  // the clusters between are nobody's
    const uint8_t* record = base;
    size_t recordSize = size;
    FileRecordHeader header;
    if (e.recordNumber != number) {
      if (!ReadExtension(source, number, e.recordNumber, &extension, &header))
        return winerr::kFileCorrupt;
      record = extension.data();
      recordSize = extension.size();
    } else if (!ParseFileRecordHeader(record, recordSize, &header)) {
      return winerr::kFileCorrupt;
    }
    AttributeWalker walker(record, header.bytesInUse, header.firstAttributeOffset);
    AttributeRef a;
    bool found = false;
    while (!found && walker.Next(&a)) {
      if (a.type != kNtfsAttrData || a.nameLength != 0) continue;
      if (!a.nonResident) {
        const uint8_t* value = nullptr;
        uint32_t length = 0;
        // A resident value is the whole stream, so it can answer only an entry for VCN 0. It ends
        // the collection, and callers must test out->resident before they count clusters.
        if (e.firstVcn != 0 || !ResidentValue(a, &value, &length)) continue;
        out->resident = true;
        out->residentData.assign(value, value + length);
        out->dataSize = out->initializedSize = length;
        out->extents.clear();
        return winerr::kSuccess;
      }
      NonResidentInfo info;
      // A record may hold several pieces of the stream; the wanted one starts at the entry's VCN.
      if (!ReadNonResidentInfo(a, &info) || info.firstVcn != e.firstVcn) continue;
      found = true;
      // The sizes, flags and compression unit of the stream are kept in the piece at VCN 0. As
      // *have starts at 0, that piece is taken before any other.
      if (info.firstVcn == 0) {
        out->dataSize = info.realSize;
        out->allocatedSize = info.allocatedSize;
        out->initializedSize = std::min(info.initializedSize, info.realSize);
        out->dataFlags = info.attributeFlags;
        out->compressionUnit = info.compressionUnit;
      }
      NtfsListedExtent extent;
      extent.firstVcn = info.firstVcn;
      // The decode's result is not tested; the clusters counted from the runs decide whether the
      // extent is usable.
      DecodeDataRuns(a, &extent.runs, volumeClusters);
      const uint64_t clusters = RunListClusters(extent.runs);
      if (clusters == 0 || clusters > UINT64_MAX - *have) return winerr::kFileCorrupt;
      *have += clusters;
      out->extents.push_back(std::move(extent));
    }
    if (!found) return winerr::kFileCorrupt;
  }
  return winerr::kSuccess;
}

std::vector<AttributeListEntry> DataEntries(const std::vector<AttributeListEntry>& entries,
                                            size_t from, size_t to) {
  std::vector<AttributeListEntry> data;
  for (size_t i = from; i < to && i < entries.size(); ++i)
    if (entries[i].type == kNtfsAttrData && entries[i].nameLength == 0) data.push_back(entries[i]);
  // The stable sort keeps list order among entries with equal VCNs, so the one listed first is
  // followed and the rest are dropped as duplicates.
  std::stable_sort(data.begin(), data.end(),
                   [](const auto& x, const auto& y) { return x.firstVcn < y.firstVcn; });
  return data;
}

}  // namespace

int32_t CollectListedStream(uint64_t number, const std::vector<AttributeListEntry>& entries,
                            size_t staleFrom, const uint8_t* base, size_t size,
                            uint64_t clusterBytes, uint64_t volumeClusters,
                            NtfsRecordSource* source, NtfsListedStream* out) {
  *out = NtfsListedStream{};
  const std::vector<AttributeListEntry> listed = DataEntries(entries, 0, staleFrom);
  const std::vector<AttributeListEntry> stale = DataEntries(entries, staleFrom, entries.size());
  // Stale entries alone do not make a stream; at least one entry inside the list's size is
  // required.
  if (listed.empty()) return kNoDataStream;
  if (listed.size() + stale.size() > kMaxExtensionRecords) return winerr::kFileCorrupt;
  uint64_t have = 0;  // clusters covered so far
  int32_t rc = TakeExtents(number, listed, base, size, volumeClusters, source, &have, out);
  if (rc != 0 || out->resident) return rc;
  // Short of the stream's clusters: the entries past the list's size may hold the rest.
  uint64_t wanted = 0;
  // An allocated size of 1 MiB with 4096-byte clusters wants 256 clusters. If the listed entries
  // cover 200, the stale ones may continue from VCN 200. A zero cluster size leaves `wanted` at 0,
  // which turns the shortfall tests off.
  if (clusterBytes != 0) wanted = out->allocatedSize / clusterBytes;
  if (have < wanted && !stale.empty())
    rc = TakeExtents(number, stale, base, size, volumeClusters, source, &have, out);
  if (rc != 0 || out->resident) return rc;
  return have < wanted ? winerr::kFileCorrupt : winerr::kSuccess;
}
