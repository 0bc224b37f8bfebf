/*
 * Checks the NTFS parsing code on records built in memory and on real volume images. The order of
 * calls matters: ApplyUpdateSequence first puts back the bytes NTFS replaced at the end of each
 * 512-byte stride, ParseFileRecordHeader then supplies the bounds, and AttributeWalker uses them
 * to hand out attributes for the name and run decoders. Decoded runs feed the lookups that turn a
 * file offset or record number into a place on the volume. The image tests need their fixture
 * files and follow the same path starting from the boot sector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#include "engine/structures/byte_order.h"
#include "engine/structures/ntfs_structures.h"
#include "fixture_images.h"
#include "ntfs_test_records.h"

namespace {

// The result shrinks to the bytes really read, so a short or missing file gives a short or empty
// vector and the parsers' size checks turn it down.
std::vector<uint8_t> ReadImageBytes(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(size, 0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<size_t>(in.gcount()));
  return bytes;
}

TEST(NtfsUpdateSequence, RestoresEveryStrideOfTheRecord) {
  struct Case {
    uint32_t recordBytes;
    uint32_t bytesPerSector;
  } cases[] = {{1024, 512}, {4096, 4096}, {4096, 512}, {2048, 2048}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recordBytes);
    TestFileRecord builder(c.recordBytes, 42, kNtfsFlagInUse);
    std::vector<uint8_t> plain = builder.raw();
    // The pattern puts recognisable bytes at the stride ends, so a word restored to the wrong
    // place shows up.
    for (size_t i = 0x100; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i * 7);
    builder.raw() = plain;
    std::vector<uint8_t> record = builder.Finish(0x1234);
    // raw() is read again after Finish, so anything Finish writes to the builder's own bytes is
    // part of the expected record.
    plain = builder.raw();
    WriteLe16(&plain[0x30], 0x1234);
    // Builds the expected array: the sequence number stands at 0x30 and the saved words follow.
    // For 1024 bytes, the word at 510 goes to 0x32 and the one at 1022 to 0x34. Applying the
    // fix-up leaves this array in the record.
    for (size_t i = 1; i <= plain.size() / 512; ++i)
      std::memcpy(&plain[0x30 + 2 * i], &plain[i * 512 - 2], 2);
    // The geometry counts sectors, but strides stay 512 bytes long: a 4096-byte record has 8 of
    // them whether it fills one sector or eight.
    RecordGeometry g{c.recordBytes / c.bytesPerSector, c.bytesPerSector};
    // Has to run before the fix-up, which overwrites the very numbers this check compares.
    EXPECT_TRUE(UpdateSequenceIntact(record.data(), record.size(), g));
    ASSERT_EQ(ApplyUpdateSequence(record.data(), record.size(), g), 0);
    EXPECT_EQ(record, plain);
  }
}

TEST(NtfsUpdateSequence, TornNullAndShortRecords) {
  TestFileRecord builder(1024, 3, 0);
  std::vector<uint8_t> record = builder.Finish(0x0101);
  const RecordGeometry g = DefaultRecordGeometry(512);
  WriteLe16(&record[1022], 0x0202);  // the second sector was never written
  EXPECT_FALSE(UpdateSequenceIntact(record.data(), record.size(), g));
  EXPECT_EQ(ApplyUpdateSequence(record.data(), record.size(), g), 0);  // patched all the same
  // The builder left this word 0, and that saved value returns even though the stride carried the
  // wrong number. Callers that care about torn records must ask UpdateSequenceIntact first.
  EXPECT_EQ(ReadLe16(&record[1022]), 0);

  EXPECT_EQ(ApplyUpdateSequence(nullptr, 1024, g), -1);
  std::vector<uint8_t> empty(1024, 0);
  // Zeros carry no record header, so the call fails and must leave the buffer as it was.
  EXPECT_EQ(ApplyUpdateSequence(empty.data(), empty.size(), g), -1);
  EXPECT_EQ(empty, std::vector<uint8_t>(1024, 0));
  // Only the strides the caller supplied are touched.
  std::vector<uint8_t> half = TestFileRecord(1024, 3, 0).Finish(0x0505);
  half.resize(512);
  EXPECT_EQ(ApplyUpdateSequence(half.data(), half.size(), g), 0);
  // 300 bytes do not hold even one whole stride, so there is nothing to restore and the call
  // fails.
  EXPECT_EQ(ApplyUpdateSequence(half.data(), 300, g), -1);
  // ... also where the header's count, or without one the geometry, claims more strides: the
  // bytes past the supplied size stay as they were.
  for (const bool headerCount : {true, false}) {
    SCOPED_TRACE(headerCount ? "header count" : "geometry");
    std::vector<uint8_t> guarded = TestFileRecord(1024, 3, 0).Finish(0x0505);
    // Offset 6 holds the number of words in the update sequence array. With 0 there, the stride
    // count has to come from the geometry.
    if (!headerCount) WriteLe16(&guarded[6], 0);
    std::fill(guarded.begin() + 512, guarded.end(), 0xAB);
    EXPECT_EQ(ApplyUpdateSequence(guarded.data(), 512, g), 0);
    EXPECT_EQ(ReadLe16(&guarded[1022]), 0xABABu);
  }
}

TEST(NtfsUpdateSequence, HeaderCountWinsOverTheGeometry) {
  // A 1 KiB record read on a 4096-byte-sector engine: only its two strides are patched.
  std::vector<uint8_t> record = TestFileRecord(1024, 9, 0).Finish(0x0909);
  record.resize(4096, 0xAB);
  EXPECT_EQ(ApplyUpdateSequence(record.data(), record.size(), DefaultRecordGeometry(4096)), 0);
  EXPECT_EQ(ReadLe16(&record[1022]), 0);
  // 1534 is the end of a third stride and 4094 the end of the eighth. Going by the 4096-byte
  // geometry would have overwritten both.
  EXPECT_EQ(ReadLe16(&record[1534]), 0xABAB);
  EXPECT_EQ(ReadLe16(&record[4094]), 0xABAB);
}

// A volumeClusters of 0 switches the volume limit off. `clean` reports whether the list ended
// properly; the runs decoded before a bad pair are returned in either case.
std::vector<DataRun> Decode(const std::vector<uint8_t>& pairs, bool* clean = nullptr,
                            uint64_t volumeClusters = 0) {
  std::vector<DataRun> runs;
  const bool ok = DecodeMappingPairs(pairs.data(), pairs.size(), &runs, volumeClusters);
  if (clean) *clean = ok;
  return runs;
}

TEST(NtfsDataRuns, DecodesCountsAndSignedOffsets) {
  struct Case {
    const char* what;
    std::vector<uint8_t> pairs;
    // Offsets are signed and relative to the previous run's start. In the second case 0x200000 is
    // followed by 00 00 F0, which is -0x100000, so the run starts at 0x100000.
    std::vector<std::pair<uint64_t, int64_t>> runs;  // count, offset
    bool clean;
  } cases[] = {
      {"two-byte offset", {0x21, 0x18, 0x34, 0x56, 0x00}, {{0x18, 0x5634}}, true},
      {"negative three-byte offset",
       {0x31, 0x01, 0x00, 0x00, 0x20, 0x31, 0x10, 0x00, 0x00, 0xF0, 0x00},
       {{1, 0x200000}, {16, -0x100000}},
       true},
      {"five-byte -1", {0x11, 0x01, 0x64, 0x51, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00},
       {{1, 100}, {1, -1}},
       true},
      {"five-byte count keeps its high byte", {0x15, 1, 0, 0, 0, 2, 0x10, 0x00},
       {{0x200000001ull, 0x10}},
       true},
      {"size nibble above 8 ends the list", {0x11, 0x02, 0x05, 0x91, 0x01, 0x01}, {{2, 5}}, false},
      {"zero count ends the list", {0x11, 0x02, 0x05, 0x10, 0x01}, {{2, 5}}, false},
      {"zero-length run ends the list", {0x11, 0x02, 0x05, 0x11, 0x00, 0x01, 0x00}, {{2, 5}}, false},
      {"run past the bytes ends the list", {0x11, 0x02, 0x05, 0x32, 0x01}, {{2, 5}}, false},
      {"running cluster below 0 ends the list", {0x11, 0x02, 0x05, 0x11, 0x01, 0xF0}, {{2, 5}}, false},
  };
  // A pair's first byte gives the count's length in its low half and the offset's length in its
  // high half: 0x21 means one count byte, 0x18, and two offset bytes, 34 56, read as 0x5634. In
  // the last case 5 - 16 = -11, which is no cluster.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool clean = false;
    std::vector<DataRun> runs = Decode(c.pairs, &clean);
    ASSERT_EQ(runs.size(), c.runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
      EXPECT_EQ(runs[i].clusterCount, c.runs[i].first);
      EXPECT_EQ(runs[i].lcnOffset, c.runs[i].second);
      EXPECT_FALSE(runs[i].sparse);
    }
    EXPECT_EQ(clean, c.clean);
  }
}

TEST(NtfsDataRuns, SparseRunsReadAsHolesAndKeepTheRunningCluster) {
  // The middle pair, 0x01 0x10, has no offset bytes and so describes a hole of 16 clusters. The
  // third run's offset of 5 counts from cluster 10, as a hole does not move the running position.
  std::vector<DataRun> runs = Decode({0x11, 0x04, 0x0A, 0x01, 0x10, 0x11, 0x02, 0x05, 0x00});
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_TRUE(runs[1].sparse);
  EXPECT_EQ(runs[1].clusterCount, 16u);
  RunLocation where;
  // File clusters 4 to 19 are the hole. From cluster 5 on, 15 of them remain, less the 7 bytes
  // already passed.
  ASSERT_TRUE(LocateInRuns(runs, 4096, 5 * 4096 + 7, &where));  // inside the hole
  EXPECT_TRUE(where.sparse);
  EXPECT_EQ(where.contiguousBytes, 15u * 4096 - 7);
  ASSERT_TRUE(LocateInRuns(runs, 4096, 20 * 4096 + 1, &where));  // third run: cluster 10 + 5
  EXPECT_FALSE(where.sparse);
  EXPECT_EQ(where.volumeByte, 15u * 4096 + 1);
  EXPECT_EQ(where.contiguousBytes, 2u * 4096 - 1);
  // The runs cover 4 + 16 + 2 = 22 clusters, so this is the first byte past the end.
  EXPECT_FALSE(LocateInRuns(runs, 4096, 22 * 4096, &where));
}

TEST(NtfsDataRuns, RunsOutsideTheVolumeEndTheList) {
  // Starts as true, so that the false expected below must have been written by the decoder.
  bool clean = true;
  std::vector<DataRun> runs = Decode({0x11, 0x02, 0x05, 0x11, 0x20, 0x5A, 0x00}, &clean, 100);
  EXPECT_EQ(runs.size(), 1u);  // 5 + 90 = 95, 32 clusters reach past 100
  EXPECT_FALSE(clean);
}

TEST(NtfsDataRuns, LongAttributesDecodeWholly) {
  // A non-resident attribute longer than a 512-byte sector, its runs at its end.
  TestFileRecord builder(4096, 30, kNtfsFlagInUse);
  std::vector<uint8_t> pairs(480, 0);
  // Writes 158 triples, each one cluster long and two clusters past the one before. The 6 bytes
  // left over stay 0 and end the list.
  for (size_t i = 0; i + 3 <= 474; i += 3) {
    pairs[i] = 0x11;
    pairs[i + 1] = 1;
    pairs[i + 2] = 2;
  }
  builder.AddNonResident(kNtfsAttrData, pairs, 158 * 4096, 158 * 4096);
  std::vector<uint8_t> record = builder.Finish();
  // An attribute longer than 512 bytes covers at least one stride end, so without this step some
  // of its bytes would be sequence numbers.
  ASSERT_EQ(ApplyUpdateSequence(record.data(), record.size(), {1, 4096}), 0);
  FileRecordHeader h;
  ASSERT_TRUE(ParseFileRecordHeader(record.data(), record.size(), &h));
  AttributeWalker walk(record.data(), h.bytesInUse, h.firstAttributeOffset);
  AttributeRef a;
  ASSERT_TRUE(walk.Next(&a));
  EXPECT_GT(a.length, 512u);
  std::vector<DataRun> runs;
  EXPECT_TRUE(DecodeDataRuns(a, &runs));
  EXPECT_EQ(runs.size(), 158u);
  EXPECT_EQ(RunListClusters(runs), 158u);
}

TEST(NtfsMftLocation, RecordsFollowTheMftRunsAcrossFragments) {
  // 8 sectors per cluster; first run 2 clusters at 100 (16 records), second 3 at 40.
  std::vector<DataRun> mft = {{2, 100, false}, {3, -60, false}};
  // Records are 1024 bytes, or 2 sectors. The first run's 16 sectors therefore hold records 0 to
  // 7, and the second run starts at cluster 100 - 60 = 40, sector 320.
  const RecordGeometry g = DefaultRecordGeometry(512);
  uint64_t sector = 0;
  ASSERT_TRUE(LocateMftRecord(mft, 8, g, 7, &sector));
  EXPECT_EQ(sector, 800u + 14);
  ASSERT_TRUE(LocateMftRecord(mft, 8, g, 8, &sector));  // first sector of the second run
  EXPECT_EQ(sector, 320u);
  // Record 19 starts 38 sectors into the $MFT; 16 belong to the first run, which leaves 22. Record
  // 20 would need sector 40, where the 5 clusters end.
  ASSERT_TRUE(LocateMftRecord(mft, 8, g, 19, &sector));
  EXPECT_EQ(sector, 320u + 22);
  EXPECT_FALSE(LocateMftRecord(mft, 8, g, 20, &sector));
  // A number this large no longer fits 64 bits once multiplied by the record size, and must not
  // wrap round to a valid place.
  EXPECT_FALSE(LocateMftRecord(mft, 8, g, UINT64_MAX / 2, &sector));
  EXPECT_FALSE(LocateMftRecord({{4, 0, true}}, 8, g, 1, &sector));  // a hole has no record
}

TEST(NtfsRecordWalk, StopsAtBadLengthsAndTheRecordEnd) {
  TestFileRecord builder(1024, 64, 0);
  const size_t first = builder.AddFileName(5, u"a.txt", 1);
  const size_t second = builder.AddResident(kNtfsAttrData, {1, 2, 3});
  std::vector<uint8_t> good = builder.Finish();
  // `offset` is where the length field lies, 4 bytes into an attribute, and 0 leaves the record
  // intact. `expected` counts the attributes reached before the bad one, so damage to the first
  // gives 0. Added to a 32-bit position, the huge length would wrap round.
  struct Case {
    const char* what;
    size_t offset;
    uint32_t length;
    size_t expected;
  } cases[] = {
      {"intact", 0, 0, 2},
      {"zero length", second + 4, 0, 1},
      {"shorter than its header", second + 4, 0x10, 1},
      {"past the bytes in use", second + 4, 0x400, 1},
      {"huge", first + 4, 0xFFFFFFF0u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> record = good;
    ASSERT_EQ(ApplyUpdateSequence(record.data(), record.size(), DefaultRecordGeometry(512)), 0);
    // The length is changed after the fix-up, so the walker sees exactly this value and no
    // restored word can replace it.
    if (c.offset) WriteLe32(&record[c.offset], c.length);
    FileRecordHeader h;
    ASSERT_TRUE(ParseFileRecordHeader(record.data(), record.size(), &h));
    AttributeWalker walk(record.data(), h.bytesInUse, h.firstAttributeOffset);
    AttributeRef a;
    size_t n = 0;
    while (walk.Next(&a)) ++n;
    EXPECT_EQ(n, c.expected);
  }
}

TEST(NtfsRecordWalk, HeaderAndNameFieldsAreBoundsChecked) {
  TestFileRecord builder(1024, 64, 0);
  const size_t at = builder.AddFileName(77, u"Удалённое фото.jpg", 1, 0, 1000);
  std::vector<uint8_t> record = builder.Finish();
  ApplyUpdateSequence(record.data(), record.size(), DefaultRecordGeometry(512));
  FileRecordHeader h;
  ASSERT_TRUE(ParseFileRecordHeader(record.data(), record.size(), &h));
  EXPECT_EQ(h.recordNumber, 64u);
  EXPECT_TRUE(h.hasRecordNumber);
  // The record was built without the in-use flag. It still parses, which is what makes deleted
  // files readable.
  EXPECT_FALSE(h.InUse());
  AttributeWalker walk(record.data(), h.bytesInUse, h.firstAttributeOffset);
  AttributeRef a;
  ASSERT_TRUE(walk.Next(&a));
  FileNameInfo name;
  ASSERT_TRUE(ParseFileName(a, &name));
  EXPECT_EQ(name.name, "Удалённое фото.jpg");
  EXPECT_EQ(name.parentRecord, 77u);
  EXPECT_EQ(name.created, 1000u);
  // The attribute's value starts 0x18 bytes in and holds the name length at 0x40, counted in
  // UTF-16 units. 200 units need 400 bytes, far more than the value has. `a` refers to the
  // record's bytes, so it sees the change.
  record[at + 0x18 + 0x40] = 200;  // name length past the value
  EXPECT_FALSE(ParseFileName(a, &name));

  EXPECT_FALSE(ParseFileRecordHeader(record.data(), 0x60, &h));  // bytes in use past the buffer
  WriteLe16(&record[0x14], static_cast<uint16_t>(h.bytesInUse));
  EXPECT_FALSE(ParseFileRecordHeader(record.data(), record.size(), &h));
  record[0] = 'B';
  EXPECT_FALSE(ParseFileRecordHeader(record.data(), record.size(), &h));
}

TEST(NtfsAttributeList, EntriesStopAtBadLengths) {
  std::vector<uint8_t> list(0x40, 0);
  WriteLe32(&list[0], kNtfsAttrData);
  WriteLe16(&list[4], 0x20);
  // A file reference keeps the record number in its low 48 bits and the sequence number in the top
  // 16, so this one splits into 0x123 and 3.
  WriteLe64(&list[0x10], 0x0003000000000123ull);
  WriteLe32(&list[0x20], kNtfsAttrData);
  // The second entry claims 0x100 bytes where 0x20 are left. It is dropped, and the entry before
  // it is kept.
  WriteLe16(&list[0x24], 0x100);  // past the value
  std::vector<AttributeListEntry> entries = ParseAttributeList(list.data(), list.size());
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].recordNumber, 0x123u);
  EXPECT_EQ(entries[0].sequenceNumber, 3u);
}

struct ImageCase {
  const char* name;
  uint32_t sectorsPerCluster;
  uint32_t recordBytes;
};

class NtfsImageStructures : public ::testing::TestWithParam<ImageCase> {};

// Every record of the real volumes' $MFT start fixes up into a walk that reaches its end marker.
TEST_P(NtfsImageStructures, RealRecordsFixUpAndWalkToTheirEnd) {
  const ImageCase c = GetParam();
  REQUIRE_FIXTURE(c.name);
  const std::string path = FixturePath(c.name);
  // 4096 bytes cover the boot sector for both sector sizes, 512 and 4096.
  std::vector<uint8_t> boot = ReadImageBytes(path, 0, 4096);
  NtfsBootSector bs;
  ASSERT_TRUE(ParseNtfsBootSector(boot.data(), boot.size(), &bs));
  EXPECT_EQ(bs.sectorsPerCluster, c.sectorsPerCluster);
  EXPECT_EQ(bs.recordBytes, c.recordBytes);
  const RecordGeometry g = GeometryForVolume(bs, bs.bytesPerSector);
  ASSERT_EQ(g.RecordBytes(), c.recordBytes);
  const uint64_t mftByte = bs.mftLcn * bs.ClusterBytes();
  // Reads 100 records in one stretch, which takes for granted that the first run of the $MFT holds
  // at least that many.
  std::vector<uint8_t> mft = ReadImageBytes(path, mftByte, 100 * g.RecordBytes());
  int checked = 0;
  for (size_t n = 0; n < 100; ++n) {
    uint8_t* record = &mft[n * g.RecordBytes()];
    FileRecordHeader h;
    // The header can be read before the fix-up because its fields lie ahead of the first stride
    // end. Unused records are skipped, as they need not hold a complete attribute list.
    if (!ParseFileRecordHeader(record, g.RecordBytes(), &h) || !h.InUse()) continue;
    SCOPED_TRACE(n);
    EXPECT_TRUE(UpdateSequenceIntact(record, g.RecordBytes(), g));
    ASSERT_EQ(ApplyUpdateSequence(record, g.RecordBytes(), g), 0);
    EXPECT_EQ(h.recordNumber, n);
    AttributeWalker walk(record, h.bytesInUse, h.firstAttributeOffset);
    AttributeRef a;
    uint32_t last = 0;
    while (walk.Next(&a)) last = a.offset + a.length;
    // `last` is the end of the final attribute the walker returned. Finding the end marker there
    // shows that the walk did not stop early at a bad length.
    EXPECT_EQ(ReadLe32(record + last), kNtfsAttrEnd);
    ++checked;
    // Record 0 describes the $MFT itself, so its runs can be compared with the position given in
    // the boot sector. The first offset counts from cluster 0 and is therefore the absolute start.
    if (n == 0) {
      AttributeWalker names(record, h.bytesInUse, h.firstAttributeOffset);
      bool sawName = false, sawData = false;
      while (names.Next(&a)) {
        FileNameInfo fn;
        if (ParseFileName(a, &fn)) sawName = fn.name == "$MFT";
        if (a.type == kNtfsAttrData) {
          std::vector<DataRun> runs;
          NonResidentInfo info;
          ASSERT_TRUE(ReadNonResidentInfo(a, &info));
          EXPECT_TRUE(DecodeDataRuns(a, &runs, bs.TotalClusters()));
          EXPECT_GE(RunListClusters(runs) * bs.ClusterBytes(), info.realSize);
          EXPECT_EQ(runs.at(0).lcnOffset, static_cast<int64_t>(bs.mftLcn));
          sawData = true;
        }
      }
      EXPECT_TRUE(sawName);
      EXPECT_TRUE(sawData);
    }
  }
  // Guards against a loop that skipped nearly every record and so checked next to nothing.
  EXPECT_GE(checked, 30);
}

INSTANTIATE_TEST_SUITE_P(Images, NtfsImageStructures,
                         ::testing::Values(ImageCase{"ntfs.img", 8, 1024},
                                           ImageCase{"ntfs_4k.img", 1, 4096},
                                           ImageCase{"ntfs_c512.img", 1, 1024},
                                           ImageCase{"ntfs_c64k.img", 128, 1024}),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so the part from
                           // the dot on is cut off: "ntfs_c64k.img" becomes "ntfs_c64k".
                           std::string name = info.param.name;
                           return name.substr(0, name.find('.'));
                         });

TEST(NtfsBootSectorTest, RejectsWhatNoVolumeHolds) {
  REQUIRE_FIXTURE("ntfs.img");
  const std::vector<uint8_t> boot = ReadImageBytes(FixturePath("ntfs.img"), 0, 512);
  NtfsBootSector bs;
  ASSERT_TRUE(ParseNtfsBootSector(boot.data(), boot.size(), &bs));
  EXPECT_EQ(bs.ClusterBytes(), 4096u);
  // Each case overwrites one field of a real, accepted boot sector. From 0x80 up to 0xF3 the
  // cluster field shows its two readings: 0x80 is plainly 128 sectors, while 0xF4 is -12 as a
  // signed byte and means 2^12 = 4096 sectors, or 2 MiB. 0xF3 would double that and is refused.
  struct Case {
    const char* what;
    size_t offset;
    std::vector<uint8_t> bytes;
    bool ok;
    uint32_t sectorsPerCluster;
  } cases[] = {
      {"OEM id", 3, {'N', 'T', 'F', 'X'}, false, 0},
      {"sector size 1000", 0x0B, {0xE8, 0x03}, false, 0},
      {"sector size 0 is 512", 0x0B, {0, 0}, true, 8},
      {"3 sectors per cluster", 0x0D, {3}, false, 0},
      {"128 sectors per cluster", 0x0D, {0x80}, true, 128},
      {"encoded 2 MiB cluster", 0x0D, {0xF4}, true, 4096},
      {"encoded 4 MiB cluster", 0x0D, {0xF3}, false, 0},
      {"no sectors", 0x28, {0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"MFT beyond the volume", 0x30, {0, 0, 0, 0, 0, 0, 1, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> b = boot;
    std::memcpy(&b[c.offset], c.bytes.data(), c.bytes.size());
    NtfsBootSector out;
    EXPECT_EQ(ParseNtfsBootSector(b.data(), b.size(), &out), c.ok);
    // The cluster size is compared for accepted sectors only; the 0 in the refused cases is a
    // filler.
    if (c.ok) {
      EXPECT_EQ(out.sectorsPerCluster, c.sectorsPerCluster);
    }
  }
  EXPECT_FALSE(ParseNtfsBootSector(boot.data(), 511, &bs));
}

}  // namespace
