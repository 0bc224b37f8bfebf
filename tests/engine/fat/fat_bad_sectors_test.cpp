// The quick FAT engine on a FAT32 image from mkfs.fat served by the tests' faulty source: a
// sector that cannot be read costs only what it holds.
#include <gtest/gtest.h>

#include <map>
#include <tuple>
#include <set>

#include "engine/fat/fast_fat_recovery.h"
#include "faulty_source.h"
#include "fixture_images.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

struct Listed {
  FoundFileRecord record;
  std::string sha256;  // of its recovery; empty for a folder
};

// Every record of the folder tree by path; each deleted file recovered.
void Walk(CFastFatRecovery& engine, const ScratchDir& out, std::map<std::string, Listed>* listed) {
  VisitFolderTree(engine, nullptr, 0, "", [&](const std::string& path, const FoundFileRecord& child) {
    Listed& l = (*listed)[path];
    l.record = child;
    if (child.isFolder || !child.isDeleted) return;
    const RecoveredItem made =
        RecoverLikeTheRun(engine, child, out.File("r" + std::to_string(listed->size())));
    if (made.result == 0) l.sha256 = Sha256OfFile(made.path);
  });
}

// The engine reads the source's file, or (true) a loop device over it, whose page cache fails a
// whole page around a bad sector.
class FatBadSectors : public ::testing::TestWithParam<std::tuple<const char*, bool>> {
 protected:
  void SetUp() override {
    const std::string image = std::get<0>(GetParam());
    REQUIRE_FIXTURE(image);
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    source_ = std::make_unique<FaultySource>(FixturePath(image), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
    if (std::get<1>(GetParam())) {
      const ReadOnlyLoopDevice loop(source_->path());
      if (loop.path().empty()) GTEST_SKIP() << "no loop device: " << loop.error();
    }
    ASSERT_NO_FATAL_FAILURE(healthy_ = List(&layout_));
    ASSERT_GE(healthy_.size(), 8u);
  }

  std::map<std::string, Listed> List(FatLayout* layout = nullptr) {
    std::map<std::string, Listed> listed;
    const Road road(*this);
    CFastFatRecovery engine;
    EXPECT_EQ(road.Open(engine), 0);
    EXPECT_EQ(engine.Scan(nullptr), 0);
    if (layout) *layout = engine.layout();
    ScratchDir out;
    Walk(engine, out, &listed);
    return listed;
  }

  // What a scan reads: the source's file, or a loop device over it set up for this scan alone,
  // after the faults were set, so that its page cache holds nothing read before them.
  struct Road {
    explicit Road(const FatBadSectors& test) {
      if (std::get<1>(test.GetParam())) {
        loop = std::make_unique<ReadOnlyLoopDevice>(test.source_->path());
        path = loop->path();
      } else {
        path = test.source_->path();
      }
    }
    int32_t Open(CFastFatRecovery& engine) const {
      return loop ? engine.OpenDisk(loop->diskIndex(), 0, loop->sectors(), 'I')
                  : engine.OpenImage(path, 'I');
    }
    std::unique_ptr<ReadOnlyLoopDevice> loop;
    std::string path;
  };

  // Volume sectors (of the volume's own size) that fail.
  void FailVolumeSectors(uint64_t first, uint64_t count) {
    source_->FailBytes(first * layout_.bytesPerSector, count * layout_.bytesPerSector);
  }
  uint32_t EntriesPerFatSector() const {
    return layout_.bytesPerSector / (layout_.kind == FatKind::kFat32 ? 4 : 2);
  }

  ScopedDataHome home_;
  ScratchDir dir_;
  std::unique_ptr<FaultySource> source_;
  std::map<std::string, Listed> healthy_;
  FatLayout layout_;
};

// The FAT's sectors each come from the second FAT where the first cannot be read; of the boot
// area only the boot sector counts.
TEST_P(FatBadSectors, ABadSectorInTheBootAreaOrTheFirstFatCostsNothing) {
  const uint64_t first = layout_.reservedSectors;
  const uint64_t last = first + layout_.fatSectors - 1;
  const uint64_t bps = layout_.bytesPerSector;
  struct Case {
    const char* what;
    uint64_t byte;  // the first failing byte, and how many
    uint64_t bytes;
  } cases[] = {
      {"a 512-byte sector of the 4 KiB boot area after the first", 1536, 512},
      {"its first sector (the root's chain)", first * bps, bps},
      {"a sector in its middle", (first + layout_.fatSectors / 2) * bps, bps},
      {"its last sector", last * bps, bps},
      {"eight sectors from its start", first * bps, 8 * bps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    source_->Heal();
    source_->FailBytes(c.byte, c.bytes);
    source_->ResetCounts();
    const std::map<std::string, Listed> listed = List();
    EXPECT_GT(source_->Counts().failed, 0u);  // the bad sector was met
    ASSERT_EQ(listed.size(), healthy_.size());
    for (const auto& [path, l] : healthy_) {
      const auto found = listed.find(path);
      ASSERT_NE(found, listed.end()) << path;
      EXPECT_EQ(found->second.sha256, l.sha256) << path;
      EXPECT_EQ(found->second.record.size, l.record.size) << path;
    }
  }
}

// A FAT entry comes from the second FAT where the first cannot be read; where neither can, it
// is unknown, not free.
TEST_P(FatBadSectors, AFatEntryComesFromTheOtherFatOrIsUnreadable) {
  auto entry = [this](uint32_t cluster, uint32_t* value) {
    const Road road(*this);
    CFastFatRecovery engine;
    EXPECT_EQ(road.Open(engine), 0);
    return engine.ReadFatEntry(cluster, value);
  };
  uint32_t healthy = 0;
  ASSERT_EQ(entry(2, &healthy), 0);
  ASSERT_NE(healthy, 0u);  // the root's chain
  FailVolumeSectors(layout_.reservedSectors, 1);
  uint32_t value = 0;
  EXPECT_EQ(entry(2, &value), 0);
  EXPECT_EQ(value, healthy);
  FailVolumeSectors(layout_.reservedSectors + layout_.fatSectors, 1);
  EXPECT_NE(entry(2, &value), 0);
  // The entries of the next FAT sector are read.
  EXPECT_EQ(entry(EntriesPerFatSector(), &value), 0);
}

// Where neither FAT can be read, what lies outside the chains it held is still found.
TEST_P(FatBadSectors, ASectorThatNeitherFatGivesLosesNoFileOutsideIt) {
  FailVolumeSectors(layout_.reservedSectors, 1);
  FailVolumeSectors(layout_.reservedSectors + layout_.fatSectors, 1);
  const std::map<std::string, Listed> listed = List();
  // That sector holds the chains of clusters 0 to 127: the folders that lie there are still
  // read (their first clusters), and every file whose entry does.
  const uint64_t entriesPerFatSector = EntriesPerFatSector();
  size_t checked = 0;
  for (const auto& [path, l] : healthy_) {
    if (l.record.isFolder || l.record.entrySector < layout_.dataStartSector ||
        (l.record.entrySector - layout_.dataStartSector) / layout_.sectorsPerCluster + 2 >= entriesPerFatSector)
      continue;
    const auto found = listed.find(path);
    ASSERT_NE(found, listed.end()) << path;
    EXPECT_EQ(found->second.sha256, l.sha256) << path;
    ++checked;
  }
  EXPECT_GE(checked, 3u);
  // An entry neither FAT gives is no free cluster: no chain runs on into another folder.
  for (const auto& [path, l] : listed) EXPECT_EQ(healthy_.count(path), 1u) << path << " is new";
}

// A directory sector that cannot be read loses its own entries (and what a folder's entry
// among them leads to) and nothing else.
TEST_P(FatBadSectors, ABadDirectorySectorLosesOnlyItsEntries) {
  // The directory sector that holds the most file entries.
  std::map<uint64_t, int> filesBySector;
  for (const auto& [path, l] : healthy_)
    if (!l.record.isFolder) ++filesBySector[l.record.entrySector];
  uint64_t bad = 0;
  int most = 0;
  // Not the FAT32 root's first cluster: it holds the entries of every top folder, and nothing
  // would be left to show that the rest is kept.
  const uint64_t rootFirst = layout_.kind == FatKind::kFat32
                                 ? uint64_t{layout_.rootCluster - 2} * layout_.sectorsPerCluster + layout_.dataStartSector
                                 : UINT64_MAX;
  for (const auto& [sector, n] : filesBySector)
    if (n > most && (sector < rootFirst || sector >= rootFirst + layout_.sectorsPerCluster)) most = n, bad = sector;
  ASSERT_GT(most, 0);
  FailVolumeSectors(bad, 1);

  const std::map<std::string, Listed> listed = List();
  // Folders the scan no longer lists: their entries lay there.
  auto underLostFolder = [&](const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      if (healthy_.count(folder) != 0 && listed.count(folder) == 0) return true;
    }
    return false;
  };
  size_t lost = 0, kept = 0;
  for (const auto& [path, l] : healthy_) {
    if (l.record.isFolder) continue;
    const auto found = listed.find(path);
    if (l.record.entrySector == bad) {
      EXPECT_EQ(found, listed.end()) << path << " lay in the bad sector";
      ++lost;
    } else if (!underLostFolder(path)) {
      ASSERT_NE(found, listed.end()) << path << " is lost though its entry is readable";
      EXPECT_EQ(found->second.sha256, l.sha256) << path;
      ++kept;
    }
  }
  EXPECT_EQ(lost, static_cast<size_t>(most));
  EXPECT_GE(kept, 4u);
  for (const auto& [path, l] : listed) EXPECT_EQ(healthy_.count(path), 1u) << path << " is new";
}

// FAT32, FAT16 (its root a fixed area), FAT32 of 4096-byte sectors (eight of the source's a
// sector); the source's file or a loop device over it.
INSTANTIATE_TEST_SUITE_P(Reads, FatBadSectors,
                         ::testing::Combine(::testing::Values("fat32.img", "fat16.img", "fat32_4k.img"),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           std::string name = std::get<0>(info.param);
                           name = name.substr(0, name.find('.'));
                           return name + (std::get<1>(info.param) ? "_OnALoopDevice" : "_OnTheFile");
                         });

}  // namespace
