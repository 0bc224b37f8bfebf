// Files whose $FILE_NAME (and some of whose data) libntfs-3g moved into an extension record
// behind an $ATTRIBUTE_LIST: a long run list in a 1 KiB record. The quick and the deep scan
// list them under their names and recover their own bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "engine/ntfs/ntfs_attribute_list.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/ntfs/ntfs_found_record.h"
#include "fixture_images.h"
#include "recovery_campaign.h"
#include "recovery_support.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "engine/structures/ntfs_test_records.h"

namespace {

namespace fs = std::filesystem;

std::string PopulateTool() {
  return (fs::path(FixtureDir()) / ".." / "tests" / "fixtures" / "ntfs_populate").string();
}

// Units of text (compressed: a run and a hole each) between units of random bytes (stored).
std::vector<uint8_t> MixedBytes(size_t size) {
  const std::string text = "the run list outgrows its record; ";
  const std::vector<uint8_t> noise = RandomBytes(size, 46);
  std::vector<uint8_t> out(size);
  for (size_t i = 0; i < size; ++i)
    out[i] = (i / 65536) % 2 == 0 ? static_cast<uint8_t>(text[i % text.size()]) : noise[i];
  return out;
}

struct Layout {
  const char* name;
  uint32_t clusterBytes;
  bool compressed;
  size_t size;
};

class AttributeListNtfs : public ::testing::TestWithParam<Layout> {
 protected:
  void SetUp() override {
    if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
    if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
    const Layout& layout = GetParam();
    image_ = dir_.File("volume.img");
    ASSERT_EQ(RunCommand("truncate -s 64M '" + image_ + "' && mkntfs -F -Q -q -c " +
                         std::to_string(layout.clusterBytes) + " '" + image_ + "' >/dev/null 2>&1"),
              0);
    std::ofstream script(dir_.File("script"));
    if (layout.compressed) {
      bytes_ = MixedBytes(layout.size);
      WriteFileBytes(dir_.File("host"), bytes_);
      script << "cmkdir\t/F\nwrite\t/F/long.bin\t" << dir_.File("host") << "\n";
    } else {
      // Every other 4 KiB written into a sparse file: as many runs as holes, and the last
      // bytes never written (the initialized size ends before the size).
      const std::vector<uint8_t> noise = RandomBytes(layout.size, 47);
      WriteFileBytes(dir_.File("host"), noise);
      WriteFileBytes(dir_.File("seed"), std::vector<uint8_t>(4096, 'S'));
      script << "mkdir\t/F\nsparse\t/F/long.bin\t" << layout.size << "\t0\t" << dir_.File("seed")
             << "\n";
      bytes_.assign(layout.size, 0);
      std::fill(bytes_.begin(), bytes_.begin() + 4096, 'S');
      for (size_t at = 16384; at + 8192 <= layout.size; at += 8192) {
        script << "writepart\t/F/long.bin\t" << dir_.File("host") << "\t" << at << "\t4096\n";
        std::copy(noise.begin() + at, noise.begin() + at + 4096, bytes_.begin() + at);
      }
    }
    script << "rm\t/F/long.bin\n";
    script.close();
    ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image_ + "' '" + dir_.File("script") + "'"), 0);
  }

  ScratchDir dir_;
  std::string image_;
  std::vector<uint8_t> bytes_;
};

std::vector<FoundFileRecord> Listed(IFileRecoveryParse& engine, uint32_t kind) {
  std::vector<FoundFileRecord> found;
  for (const FoundFileRecord& r : ListAllTypes(engine))
    if (r.engineKind == kind && !r.isFolder && RecordName(r) == "long.bin") found.push_back(r);
  return found;
}

constexpr uint64_t kBaseRecord = 65;

TEST_P(AttributeListNtfs, QuickAndDeepScansListAndRecoverTheFile) {
  ScopedDataHome home;
  {
    // The base record holds no name: it lies in an extension record.
    CFastNtfsRecovery probe;
    ASSERT_EQ(probe.OpenImage(image_, 'P'), 0);
    std::vector<uint8_t> record;
    ASSERT_EQ(probe.volume().ReadRecord(kBaseRecord, &record), 0);
    NtfsFoundRecord base;
    ASSERT_TRUE(ReadFoundRecord(record.data(), record.size(), 0, &base));
    ASSERT_TRUE(base.hasAttributeList);
    ASSERT_FALSE(base.hasName);
  }
  std::vector<ScanRoad> roads;
  ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image_, dir_.File("swept.img"), &roads));
  for (const ScanRoad& road : roads) {
    SCOPED_TRACE(road.name);
    auto engine = CreateEngineForImage(road.image, 1003, road.mode);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    const std::vector<FoundFileRecord> found = Listed(*engine, road.kind);
    ASSERT_EQ(found.size(), 1u);
    std::string path;
    EXPECT_EQ(engine->GetItemPath(&found[0], &path), 0);
    EXPECT_NE(path.find("F"), std::string::npos) << path;
    EXPECT_EQ(found[0].size, bytes_.size());
    ScratchDir out;
    const RecoveredItem made = RecoverLikeTheRun(*engine, found[0], out.path());
    ASSERT_EQ(made.result, 0);
    EXPECT_EQ(Sha256OfFile(made.path), Sha256Hex(bytes_.data(), bytes_.size()));
  }
}

// ntfs-3g moves the name out of the base record for these (the data too, for the sparse file).
INSTANTIATE_TEST_SUITE_P(
    Layouts, AttributeListNtfs,
    ::testing::Values(Layout{"Compressed4KiBClusters", 4096, true, 20000000},
                      Layout{"Compressed512ByteClusters", 512, true, 3000000},
                      Layout{"Sparse512ByteClusters", 512, false, 1400000}),
    [](const ::testing::TestParamInfo<Layout>& info) { return std::string(info.param.name); });


// An extension record that now belongs to another file: its name is not taken, and a stream
// that needs its extent fails rather than give the bytes of what lies there now.
TEST(AttributeListDamage, AnExtensionRecordOfAnotherFileIsNotTaken) {
  if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
  if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
  struct Case {
    uint64_t record;  // whose base reference now names the folder
    bool listed;
  };
  for (const Case& c : {Case{kBaseRecord + 1, false}, Case{kBaseRecord + 2, true}}) {
    SCOPED_TRACE(c.record);
    ScopedDataHome home;
    ScratchDir dir;
    const std::string image = dir.File("volume.img");
    ASSERT_EQ(RunCommand("truncate -s 64M '" + image + "' && mkntfs -F -Q -q -c 512 '" + image +
                         "' >/dev/null 2>&1"), 0);
    WriteFileBytes(dir.File("host"), RandomBytes(1400000, 47));
    WriteFileBytes(dir.File("seed"), std::vector<uint8_t>(4096, 'S'));
    std::ofstream script(dir.File("script"));
    script << "mkdir\t/F\nsparse\t/F/long.bin\t1400000\t0\t" << dir.File("seed") << "\n";
    for (size_t at = 16384; at + 8192 <= 1400000; at += 8192)
      script << "writepart\t/F/long.bin\t" << dir.File("host") << "\t" << at << "\t4096\n";
    script << "rm\t/F/long.bin\n";
    script.close();
    ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image + "' '" + dir.File("script") + "'"), 0);
    {
      CFastNtfsRecovery probe;
      ASSERT_EQ(probe.OpenImage(image, 'P'), 0);
      uint64_t sector = 0;
      ASSERT_TRUE(probe.volume().RecordSector(c.record, &sector));
      PatchFile(image, sector * probe.volume().bytesPerSector() + 0x20, {64, 0, 0, 0, 0, 0});
    }
    std::vector<ScanRoad> roads;
    ASSERT_NO_FATAL_FAILURE(QuickAndDeepNtfsRoads(image, dir.File("swept.img"), &roads));
    for (const ScanRoad& road : roads) {
      SCOPED_TRACE(road.name);
      auto engine = CreateEngineForImage(road.image, 1003, road.mode);
      ASSERT_NE(engine, nullptr);
      ASSERT_EQ(engine->Scan(nullptr), 0);
      const std::vector<FoundFileRecord> found = Listed(*engine, road.kind);
      ASSERT_EQ(found.size(), c.listed ? 1u : 0u);
      if (!c.listed) continue;
      ScratchDir out;
      EXPECT_EQ(RecoverLikeTheRun(*engine, found[0], out.path()).result, winerr::kFileCorrupt);
    }
  }
}


// The extension records of one file, handed out by number as the engines' sources do.
class ExtensionRecords : public NtfsRecordSource {
 public:
  std::vector<std::vector<uint8_t>> records;  // by number from kExtensionRecord on
  int32_t ReadListedRecord(uint64_t number, std::vector<uint8_t>* record) override {
    if (number < kExtensionRecord || number - kExtensionRecord >= records.size())
      return winerr::kFileCorrupt;
    *record = records[number - kExtensionRecord];
    return 0;
  }
  int32_t ReadListValue(const DataRunList&, uint64_t, std::vector<uint8_t>*) override {
    return winerr::kFileCorrupt;
  }
  static constexpr uint64_t kExtensionRecord = 70;
};

// A stream of `allocatedClusters` 512-byte clusters whose first four clusters lie in the base
// record and the rest in one extension record at `secondVcn`: it is whole only when its extents
// meet end to end and cover what it allocated.
TEST(AttributeListStream, AStreamWithAGapOrShortOfItsClustersIsCorrupt) {
  struct Case {
    const char* name;
    uint64_t secondVcn;
    uint64_t allocatedClusters;
    int32_t result;
  };
  for (const Case& c : {Case{"Whole", 4, 8, 0},
                        Case{"GapBeforeTheSecondExtent", 6, 8, winerr::kFileCorrupt},
                        Case{"FewerClustersThanAllocated", 4, 12, winerr::kFileCorrupt}}) {
    SCOPED_TRACE(c.name);
    const uint64_t allocated = c.allocatedClusters * 512;
    TestFileRecord base(1024, 64, 1);
    base.AddNonResident(0x80, {0x11, 0x04, 0x10}, allocated, allocated);
    base.Finish();
    TestFileRecord extension(1024, ExtensionRecords::kExtensionRecord, 1);
    extension.SetBaseRecord(64);
    extension.AddNonResident(0x80, {0x11, 0x04, 0x40}, 0, 0, 0, c.secondVcn);
    extension.Finish();
    ExtensionRecords source;
    source.records.push_back(extension.raw());
    std::vector<AttributeListEntry> entries(2);
    entries[0].type = entries[1].type = 0x80;
    entries[0].recordNumber = 64;
    entries[1].recordNumber = ExtensionRecords::kExtensionRecord;
    entries[1].firstVcn = c.secondVcn;
    NtfsListedStream stream;
    EXPECT_EQ(CollectListedStream(64, entries, entries.size(), base.raw().data(), base.raw().size(),
                                  512, 1 << 20, &source, &stream),
              c.result);
    if (c.result == 0) {
      EXPECT_EQ(stream.extents.size(), 2u);
    }
  }
}

}  // namespace
