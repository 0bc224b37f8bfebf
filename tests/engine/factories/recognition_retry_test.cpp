// A volume's first sectors that fail to read are read again before the volume is judged: NTFS
// from mkntfs, served by the tests' faulty source.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/factories/engine_factories.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "faulty_source.h"
#include "fixture_images.h"
#include "test_support.h"

namespace {

// Every record under `folder` by path and size.
void WalkFiles(IFileRecoveryParse& engine, const FoundFileRecord* folder, uint32_t depth,
               const std::string& prefix, std::multiset<std::pair<std::string, uint64_t>>* out) {
  RecordList children;
  // The depth limit ends the recursion even if a folder lists itself among its own descendants. A
  // listing that fails drops only that branch and reports nothing, so callers see fewer records,
  // not an error.
  if (depth > 32 || engine.GetFolderItems(folder, depth, &children) != 0) return;
  for (const FoundFileRecord& child : children) {
    const std::string path = prefix + "/" + RecordName(child);
    // Folders go in as well as files, and the multiset keeps two records with equal path and size
    // apart, so a comparison also notices a lost or doubled duplicate.
    out->insert({path, uint64_t{child.size}});
    if (child.isFolder) WalkFiles(engine, &child, depth + 1, path, out);
  }
}

class RecognitionRetry : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_FIXTURE("ntfs.img");
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    source_ = std::make_unique<FaultySource>(FixturePath("ntfs.img"), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
  }

  ScopedDataHome home_;
  ScratchDir dir_;
  // Declared after dir_, so it is destroyed first, while the scratch folder it was given still
  // exists.
  std::unique_ptr<FaultySource> source_;
};

TEST_F(RecognitionRetry, AFirstReadThatFailsOnceOrASectorBesideTheBootSectorStillNamesNtfs) {
  struct Case {
    const char* what;
    uint64_t sector;
    uint64_t count;
    // How many reads fail before the sectors recover; -1 makes the fault permanent.
    int64_t times;
  } cases[] = {
      {"the first 16 KiB fail once", 0, 32, 1},
      {"the first 16 KiB fail twice", 0, 32, 2},
      {"a sector after the boot sector fails for good", 5, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The three cases share one source, so the previous case's faults are cleared before new ones
    // are set.
    source_->Heal();
    source_->FailSectors(c.sector, c.count, 512, c.times);
    // Starts nonzero, so the 0 expected below must have been written by the factory.
    int32_t error = -1;
    auto engine = CreateEngineForImage(source_->path(), 'N', kScanModeQuick, &error);
    EXPECT_EQ(error, 0);
    EXPECT_NE(dynamic_cast<CFastNtfsRecovery*>(engine.get()), nullptr);
  }
}

TEST_F(RecognitionRetry, TheDeepScanKeepsTheNtfsListOfAVolumeWhoseFirstReadFailedOnce) {
  source_->FailSectors(0, 32, 512, 1);
  int32_t error = -1;
  auto engine = CreateEngineForImage(source_->path(), 'N', kScanModeDeep, &error);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  RecordList files;
  engine->GetItemsByType(".jpg", &files);
  bool fromTheMft = false;
  // One .jpg record marked with the quick NTFS engine's kind is enough; the other records may come
  // from elsewhere in the deep scan.
  for (const FoundFileRecord& r : files) fromTheMft = fromTheMft || r.engineKind == kEngineQuickNtfs;
  EXPECT_TRUE(fromTheMft);
}

// The boot sector's backup in the volume's last sector stands in for it, in the recognition
// and in the engine: the quick list is the healthy volume's.
TEST_F(RecognitionRetry, ABadBootSectorIsTakenFromItsBackup) {
  // Each call builds a new engine, so it meets the faults set since the last call. A failed open
  // or scan gives an empty list.
  auto list = [this](int32_t* error) {
    std::multiset<std::pair<std::string, uint64_t>> files;
    auto engine = CreateEngineForImage(source_->path(), 'N', kScanModeQuick, error);
    if (engine == nullptr || engine->Scan(nullptr) != 0) return files;
    WalkFiles(*engine, nullptr, 0, "", &files);
    return files;
  };
  int32_t error = -1;
  const auto healthy = list(&error);
  ASSERT_EQ(error, 0);
  // Without this, two failed runs would compare as equal empty lists.
  ASSERT_FALSE(healthy.empty());

  source_->FailSectors(0, 1);
  EXPECT_EQ(list(&error), healthy);
  EXPECT_EQ(error, 0);

  // Neither: no NTFS.
  const uint64_t last = std::filesystem::file_size(FixturePath("ntfs.img")) / 512 - 1;
  // Sector 0 is still failing, as nothing healed the source, so now both copies are unreadable.
  // For a 1 MiB image, last would be 1048576 / 512 - 1 = 2047.
  source_->FailSectors(last, 1);
  EXPECT_EQ(CreateEngineForImage(source_->path(), 'N', kScanModeQuick, &error), nullptr);
  EXPECT_NE(error, 0);
}

}  // namespace
