// A stream's sizes against its runs: the bytes between the initialized size and the size are
// zeros, written only where the runs reach that far; a size past the runs (a damaged record)
// fails the file in both engines instead of writing zeros the volume never held; and an empty
// file is recovered only while its record is still that file's.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/structures/byte_order.h"
#include "fixture_images.h"
#include "platform/win_error.h"
#include "recovery_campaign.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

std::string PopulateTool() {
  return (fs::path(FixtureDir()) / ".." / "tests" / "fixtures" / "ntfs_populate").string();
}

// The size is no multiple of the cluster size, which leaves 2,400 mapped bytes after the data for
// the zeros to fall in.
constexpr size_t kFileBytes = 100000;  // 25 clusters of 4 KiB: 102,400 bytes mapped

TEST(NtfsStreamSize, ZerosAfterTheInitializedSizeOnlyWhereTheRunsReach) {
  if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
  if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
  struct Case {
    uint64_t size;  // written over the $DATA's size; the initialized size stays 100,000
    int32_t result;
  };
  // 102,000 lies within the 102,400 mapped bytes, so 2,000 zeros follow the data. 200,000 is
  // 97,600 bytes past the runs, so the file must fail.
  for (const Case& c : {Case{102000, 0}, Case{200000, winerr::kFileCorrupt}}) {
    SCOPED_TRACE(c.size);
    ScopedDataHome home;
    ScratchDir dir;
    const std::string image = dir.File("volume.img");
    // Random content cannot be mistaken for the zeros that are expected after it.
    const std::vector<uint8_t> bytes = RandomBytes(kFileBytes, 48);
    WriteFileBytes(dir.File("host"), bytes);
    ASSERT_EQ(RunCommand("truncate -s 16M '" + image + "' && mkntfs -F -Q -q -c 4096 '" + image +
                         "' >/dev/null 2>&1"), 0);
    // The temporary stream closes at the end of the statement, so the script is complete on disk
    // before the tool reads it.
    std::ofstream(dir.File("script")) << "mkdir\t/F\n" << "write\t/F/f.bin\t" << dir.File("host")
                                      << "\nrm\t/F/f.bin\n";
    ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image + "' '" + dir.File("script") + "'"), 0);
    const std::string swept = dir.File("swept.img");
    {
      CFastNtfsRecovery probe;
      ASSERT_EQ(probe.OpenImage(image, 'P'), 0);
      std::vector<uint8_t> record;
      // The test counts on f.bin having record 65. The check of the initialized size below would
      // fail on another file's record, before anything is patched.
      ASSERT_EQ(probe.volume().ReadRecord(65, &record), 0);
      FileRecordHeader header;
      ASSERT_TRUE(ParseFileRecordHeader(record.data(), record.size(), &header));
      AttributeWalker walker(record.data(), header.bytesInUse, header.firstAttributeOffset);
      AttributeRef a;
      uint32_t data = 0;
      while (walker.Next(&a))
        if (a.type == kNtfsAttrData && a.nonResident) data = a.offset;
      ASSERT_NE(data, 0u);
      ASSERT_EQ(ReadLe64(record.data() + data + 0x38), kFileBytes);  // initialized size
      uint64_t sector = 0;
      ASSERT_TRUE(probe.volume().RecordSector(65, &sector));
      std::vector<uint8_t> size(8);
      // Little endian, lowest byte first: 200,000 is 0x30D40 and becomes 40 0D 03 followed by five
      // zeros.
      for (int i = 0; i < 8; ++i) size[i] = static_cast<uint8_t>(c.size >> (8 * i));
      // Only the size at 0x30 changes; the allocated size, the initialized size and the runs stay
      // as they were. This comes before the roads are made, so that both of them see the new size.
      PatchFile(image, sector * probe.volume().bytesPerSector() + data + 0x30, size);
    }
    std::vector<ScanRoad> roads;
    ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image, swept, &roads));
    std::vector<uint8_t> expected = bytes;
    // For 102,000 this adds the 2,000 zeros. For 200,000 the result is not compared, as that
    // recovery has to fail.
    expected.resize(c.size, 0);
    for (const ScanRoad& road : roads) {
      SCOPED_TRACE(road.name);
      auto engine = CreateEngineForImage(road.image, 1003, road.mode);
      ASSERT_NE(engine, nullptr);
      ASSERT_EQ(engine->Scan(nullptr), 0);
      std::vector<FoundFileRecord> found;
      for (const FoundFileRecord& r : ListAllTypes(*engine))
        if (r.engineKind == road.kind && !r.isFolder && RecordName(r) == "f.bin") found.push_back(r);
      ASSERT_EQ(found.size(), 1u);
      // The listing shows the size the record claims, even when the runs cannot fill it; the
      // mismatch comes out only at recovery.
      EXPECT_EQ(found[0].size, c.size);
      ScratchDir out;
      const RecoveredItem made = RecoverLikeTheRun(*engine, found[0], out.path());
      EXPECT_EQ(made.result, c.result);
      if (c.result == 0) {
        EXPECT_EQ(ReadFileBytes(made.path), expected);
      }
    }
  }
}

}  // namespace

namespace {

// Collects the closing error of each file, so a test can check both how many reports came and what
// they said.
struct Reports {
  std::vector<uint32_t> errors;  // of the files' final reports
};

int32_t OnRecover(void* context, int32_t percent, int32_t scale, uint32_t error, const char*) {
  // Reports on the way are dropped: at scale 100, percent 50 gives 50, and only 100 is kept.
  if (percent * scale / 100 == 100) static_cast<Reports*>(context)->errors.push_back(error);
  return 0;
}

// An empty file whose record was taken again since the scan: no empty file is called recovered.
TEST(NtfsStreamSize, AnEmptyFileWhoseRecordWasReusedFailsAndIsReported) {
  if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
  if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = dir.File("volume.img");
  // With no bytes there are no clusters to read, so a failure can only come from looking at the
  // record again.
  WriteFileBytes(dir.File("empty"), {});
  ASSERT_EQ(RunCommand("truncate -s 16M '" + image + "' && mkntfs -F -Q -q -c 4096 '" + image +
                       "' >/dev/null 2>&1"), 0);
  std::ofstream(dir.File("script")) << "mkdir\t/F\nwrite\t/F/e.txt\t" << dir.File("empty")
                                    << "\nrm\t/F/e.txt\n";
  ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image + "' '" + dir.File("script") + "'"), 0);
  const std::string swept = dir.File("swept.img");
  uint64_t recordByte = 0;
  {
    CFastNtfsRecovery probe;
    ASSERT_EQ(probe.OpenImage(image, 'P'), 0);
    uint64_t sector = 0;
    ASSERT_TRUE(probe.volume().RecordSector(65, &sector));
    // The byte offset is taken once and used for each road's image, so the record must lie at the
    // same place in all of them.
    recordByte = sector * probe.volume().bytesPerSector();
  }
  std::vector<ScanRoad> roads;
  ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image, swept, &roads));
  for (const ScanRoad& road : roads) {
    SCOPED_TRACE(road.name);
    auto engine = CreateEngineForImage(road.image, 1003, road.mode);
    ASSERT_NE(engine, nullptr);
    // The scan has to come before the patch below: the engine must have noted the old sequence
    // number for the new one to differ from it.
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::vector<FoundFileRecord> found;
    for (const FoundFileRecord& r : ListAllTypes(*engine))
      if (r.engineKind == road.kind && !r.isFolder && RecordName(r) == "e.txt") found.push_back(r);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].size, 0u);
    // The record's sequence number moves on, as when the slot is given to another file.
    const std::vector<uint8_t> sequence = ReadFileBytes(road.image);
    // Only the low byte at 0x10 is raised. From 255 it wraps to 0 with no carry, which still
    // differs from the number the scan saw.
    PatchFile(road.image, recordByte + 0x10, {static_cast<uint8_t>(sequence[recordByte + 0x10] + 1)});
    Reports reports;
    engine->SetProgressCallback(nullptr, OnRecover, &reports, 100);
    ScratchDir out;
    // Success here would leave an empty file that looks recovered, though its record no longer
    // belongs to it.
    EXPECT_EQ(RecoverLikeTheRun(*engine, found[0], out.path()).result, winerr::kFileNotFound);
    // Exactly one final report, with the same error as the result, though there was no data to
    // copy and so no progress to show.
    EXPECT_EQ(reports.errors, std::vector<uint32_t>{static_cast<uint32_t>(winerr::kFileNotFound)});
  }
}

}  // namespace
