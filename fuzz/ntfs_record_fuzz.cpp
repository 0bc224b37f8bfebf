// FILE records come from anywhere on a disk: the parser, fix-up and run decoder must stay
// inside the bytes they are given.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/structures/ntfs_structures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The first byte picks the geometry, the rest is the record, in a buffer of exactly its size.
  const RecordGeometry geometries[] = {{2, 512}, {1, 4096}, {8, 512}, {1, 1024}};
  const RecordGeometry g = geometries[data[0] & 3];
  std::vector<uint8_t> record(data + 1, data + size);
  (void)UpdateSequenceIntact(record.data(), record.size(), g);
  (void)ApplyUpdateSequence(record.data(), record.size(), g);
  FileRecordHeader h;
  if (!ParseFileRecordHeader(record.data(), record.size(), &h)) return 0;
  AttributeWalker walk(record.data(), h.bytesInUse, h.firstAttributeOffset);
  AttributeRef a;
  while (walk.Next(&a)) {
    FileNameInfo name;
    (void)ParseFileName(a, &name);
    const uint8_t* value = nullptr;
    uint32_t length = 0;
    if (ResidentValue(a, &value, &length) && a.type == kNtfsAttrAttributeList)
      (void)ParseAttributeList(value, length);
    DataRunList runs;
    if (DecodeDataRuns(a, &runs, (data[0] & 4) ? 1u << 20 : 0) || !runs.empty()) {
      RunLocation where;
      (void)LocateInRuns(runs, 4096, (static_cast<uint64_t>(data[size - 1]) << 12) + 17, &where);
      uint64_t sector = 0;
      (void)LocateMftRecord(runs, 8, g, data[size - 1], &sector);
    }
  }
  return 0;
}
