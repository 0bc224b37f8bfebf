// An unreadable sector inside the $MFT of an NTFS image from mkntfs, served by the tests'
// faulty source: only the records on it are lost, quick and deep.
#include <gtest/gtest.h>

#include <map>
#include <tuple>

#include "engine/factories/engine_factories.h"
#include "engine/ntfs/ntfs_volume.h"
#include "faulty_source.h"
#include "fixture_images.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

struct Listed {
  uint32_t record = 0;  // the MFT record (quick engine) or 0
  uint64_t size = 0;
  std::string sha256;   // of its recovery
};

// The deleted files the engine lists from the $MFT (its quick records), by path.
void Walk(IFileRecoveryParse& engine, const ScratchDir& out, std::map<std::string, Listed>* listed) {
  VisitFolderTree(engine, nullptr, 0, "", [&](const std::string& path, const FoundFileRecord& child) {
    if (child.isFolder || child.engineKind != kEngineQuickNtfs) return;
    Listed& l = (*listed)[path];
    l.record = child.itemId;
    l.size = child.size;
    const RecoveredItem made = RecoverLikeTheRun(engine, child, out.File("r" + std::to_string(listed->size())));
    if (made.result == 0) l.sha256 = Sha256OfFile(made.path);
  });
}

// The image, the scan mode, and whether the engine reads a loop device over the source (whose page cache
// fails a whole page around a bad sector) or the file itself.
class MftBadSectors : public ::testing::TestWithParam<std::tuple<const char*, int32_t, bool>> {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE(std::get<0>(GetParam()));
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    source_ = std::make_unique<FaultySource>(FixturePath(std::get<0>(GetParam())), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
  }

  std::map<std::string, Listed> List() {
    std::map<std::string, Listed> listed;
    // A loop device set up for this scan alone, after the faults were set: its page cache holds
    // nothing read before them.
    std::unique_ptr<ReadOnlyLoopDevice> loop;
    if (std::get<2>(GetParam())) loop = std::make_unique<ReadOnlyLoopDevice>(source_->path());
    int32_t error = 0;
    auto engine = loop ? CreateEngineForDisk(loop->diskIndex(), 0, loop->sectors(), 'N',
                                             std::get<1>(GetParam()), &error)
                       : CreateEngineForImage(source_->path(), 'N', std::get<1>(GetParam()), &error);
    EXPECT_NE(engine, nullptr) << error;
    if (engine == nullptr) return listed;
    EXPECT_EQ(engine->Scan(nullptr), 0);
    ScratchDir out;
    Walk(*engine, out, &listed);
    return listed;
  }

  ScopedDataHome home_;
  ScratchDir dir_;
  std::unique_ptr<FaultySource> source_;
};

TEST_P(MftBadSectors, OnlyTheRecordOnTheBadSectorIsLost) {
  if (std::get<2>(GetParam())) {
    const ReadOnlyLoopDevice loop(source_->path());
    if (loop.path().empty()) GTEST_SKIP() << "no loop device: " << loop.error();
  }
  const std::map<std::string, Listed> healthy = List();
  ASSERT_GE(healthy.size(), 4u);
  // The deleted file with the highest record number: its neighbours share its reads.
  const auto victim = std::max_element(healthy.begin(), healthy.end(), [](const auto& a, const auto& b) {
    return a.second.record < b.second.record;
  });
  DiskHandle disk;
  ASSERT_EQ(OpenImageFile(&disk, FixturePath(std::get<0>(GetParam()))), 0);
  NtfsVolume volume;
  ASSERT_EQ(volume.Open(&disk, 0, 512), 0);
  uint64_t sector = 0;
  ASSERT_TRUE(volume.RecordSector(victim->second.record, &sector));
  // The second 512 bytes of its first sector: the record is lost, the bytes before it read.
  source_->FailBytes(sector * volume.bytesPerSector() + 512, 512);

  const std::map<std::string, Listed> listed = List();
  EXPECT_EQ(listed.count(victim->first), 0u) << victim->first << " lay on the bad sector";
  EXPECT_EQ(listed.size(), healthy.size() - 1);
  for (const auto& [path, l] : healthy) {
    if (path == victim->first) continue;
    const auto found = listed.find(path);
    ASSERT_NE(found, listed.end()) << path << " (record " << l.record << ") is lost";
    EXPECT_EQ(found->second.size, l.size) << path;
    EXPECT_EQ(found->second.sha256, l.sha256) << path;
  }
  CloseDisk(&disk);
}

// 512-byte sectors and 1 KiB records, 4096-byte sectors and records.
INSTANTIATE_TEST_SUITE_P(QuickAndDeep, MftBadSectors,
                         ::testing::Combine(::testing::Values("ntfs.img", "ntfs_4k.img"),
                                            ::testing::Values(kScanModeQuick, kScanModeDeep), ::testing::Bool()),
                         [](const auto& info) {
                           std::string image = std::get<0>(info.param);
                           return image.substr(0, image.find('.')) +
                                  (std::get<1>(info.param) == kScanModeQuick ? "_Quick" : "_Deep") +
                                  (std::get<2>(info.param) ? "OnALoopDevice" : "OnTheFile");
                         });

}  // namespace
