#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "engine/ext/fast_ext_recovery.h"
#include "engine/fat/fast_fat_recovery.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/core/recovery_engine_stubs.h"
#include "engine/deep/deep_scan_parts.h"
#include "engine/deep/professional_recovery.h"
#include "engine/structures/byte_order.h"
#include "engine/structures/fat_structures.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

const char kAllTypes[] = ".jpg.png.wav.zip.pdf.txt.bin.bmp.other";

struct Progress {
  std::vector<std::pair<int32_t, int32_t>> calls;  // percent, scale
  std::vector<std::pair<uint64_t, uint64_t>> sweep;  // done, total of the sweep's calls
  int32_t stopAfterSweepCalls = -1;
  int32_t sweepCalls = 0;

  static int32_t Callback(void* self, int32_t percent, int32_t scale, int32_t, uint64_t done,
                          uint64_t total, uint64_t, uint32_t) {
    auto* p = static_cast<Progress*>(self);
    p->calls.emplace_back(percent, scale);
    if (scale == DEEP_SCAN_SWEEP_SCALE) p->sweep.emplace_back(done, total);
    if (scale == DEEP_SCAN_SWEEP_SCALE && ++p->sweepCalls == p->stopAfterSweepCalls) return CancelCode;
    return 0;
  }
};

using RecordKey = std::tuple<uint32_t, std::string, uint64_t, uint64_t>;

std::set<RecordKey> Keys(IFileRecoveryParse& engine) {
  RecordList list;
  engine.GetItemsByType(kAllTypes, &list);
  std::set<RecordKey> keys;
  for (const auto& r : list) {
    const uint64_t size = r.size;
    const uint64_t sector = r.entrySector;
    keys.emplace(r.engineKind, RecordName(r), size, sector);
  }
  return keys;
}

// Every deleted file of the image's ground truth has a record of its size among `sizes`.
void ExpectEveryDeletedFileSizeListed(const std::string& image, const std::set<uint64_t>& sizes) {
  for (const auto& t : LoadTruth(image)) {
    if (t.isDir || t.state != "deleted" || t.size == 0) continue;
    EXPECT_TRUE(sizes.count(t.size)) << t.path;
  }
}

TEST(EngineFactories, QuickModeGivesTheEngineOfTheFileSystem) {
  for (const char* image : {"fat32.img", "ntfs.img", "ext4.img"}) REQUIRE_FIXTURE(image);
  ScopedDataHome home;
  auto fat = CreateEngineForImage(FixturePath("fat32.img"), 1001, kScanModeQuick);
  EXPECT_NE(dynamic_cast<CFastFatRecovery*>(fat.get()), nullptr);
  auto ntfs = CreateEngineForImage(FixturePath("ntfs.img"), 1002, kScanModeQuick);
  EXPECT_NE(dynamic_cast<CFastNtfsRecovery*>(ntfs.get()), nullptr);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(93, FixturePath("ext4.img"), 512), 0);
  auto ext = CreateEngineForDisk(93, 0, 16384, 'E', kScanModeQuick);
  EXPECT_NE(dynamic_cast<CFastExtRecovery*>(ext.get()), nullptr);
  DiskRegistry::Instance().Unregister(93);

  ScratchDir dir;
  std::vector<uint8_t> noise(1 << 20);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  WriteFileBytes(dir.File("raw.img"), noise);
  EXPECT_EQ(CreateEngineForImage(dir.File("raw.img"), 1003, kScanModeQuick), nullptr);
  EXPECT_NE(dynamic_cast<CProfessionalRecovery*>(
                CreateEngineForImage(dir.File("raw.img"), 1003, kScanModeDeep).get()),
            nullptr);
  WriteFileBytes(dir.File("short.img"), std::vector<uint8_t>(16383, 0));
  EXPECT_EQ(CreateEngineForImage(dir.File("short.img"), 1004, kScanModeDeep), nullptr);
}

TEST(DeepScan, ListsTheDeletedFilesOfFatAndNtfsImagesAndReportsProgress) {
  for (const char* image : {"fat32.img", "ntfs.img"}) {
    SCOPED_TRACE(image);
    REQUIRE_FIXTURE(image);
    ScopedDataHome home;
    auto engine = CreateEngineForImage(FixturePath(image), 1001, kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    Progress progress;
    engine->SetProgressCallback(&Progress::Callback, nullptr, &progress, 100);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    ASSERT_FALSE(progress.calls.empty());
    EXPECT_EQ(progress.calls.back(), std::make_pair(100, 100));
    for (const auto& [percent, scale] : progress.calls) {
      if (scale == DEEP_SCAN_SWEEP_SCALE) {
        EXPECT_GE(percent, 10);
        EXPECT_LE(percent, 110);
      }
    }
    std::set<uint64_t> sizes;
    for (const auto& key : Keys(*engine)) sizes.insert(std::get<2>(key));
    // A file found through the file system is not listed again by carving: no carved file of
    // the same extension starts where a FAT file's data starts.
    RecordList all;
    ASSERT_EQ(engine->GetItemsByType(kAllTypes, &all), 0);
    std::set<std::pair<uint64_t, std::string>> fatStarts;
    for (const auto& r : all) {
      std::string ext;
      GetExtension(RecordName(r), &ext);
      if ((r.engineKind == kEngineQuickFat || r.engineKind == kEngineDeepFat) && r.itemId >= 2 &&
          r.clusterBytes >= 512 && r.clusterBytes != kClusterBytesNone)
        fatStarts.emplace(uint64_t{r.partitionStartSector} + r.dataStartSector +
                              uint64_t{r.itemId - 2} * (r.clusterBytes / 512),
                          ext);
    }
    for (const auto& r : all) {
      if (r.engineKind != kEngineCarving) continue;
      std::string ext;
      GetExtension(RecordName(r), &ext);
      EXPECT_EQ(fatStarts.count({r.entrySector, ext}), 0u) << RecordName(r) << " listed twice";
    }
    ExpectEveryDeletedFileSizeListed(image, sizes);
  }
}

TEST(DeepScan, AStoppedScanResumedByANewEngineEndsWithTheSameRecords) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  std::set<RecordKey> uninterrupted;
  {
    ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    uninterrupted = Keys(*engine);
  }
  ScopedDataHome home;
  {
    auto first = CreateEngineForImage(image, 1001, kScanModeDeep);
    Progress stop;
    stop.stopAfterSweepCalls = 200;
    first->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
    ASSERT_EQ(first->Scan(nullptr), CancelCode);
  }
  auto second = CreateEngineForImage(image, 1001, kScanModeDeep);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(second.get());
  ASSERT_NE(deep, nullptr);
  EXPECT_TRUE(deep->resumeAvailable());
  ASSERT_EQ(second->Scan(nullptr), 0);
  EXPECT_EQ(Keys(*second), uninterrupted);
}

// Writes `bytes` zeros at `offset` of a file (an image copy the test damages).
void ZeroBytes(const std::string& path, uint64_t offset, uint64_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0) << path;
  std::vector<uint8_t> zeros(bytes, 0);
  ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), static_cast<off_t>(offset)),
            static_cast<ssize_t>(bytes));
  ::close(fd);
}

uint64_t InfoNumber(const std::string& image, const std::string& key) {
  return std::stoull(LoadInfo(image).at(key));
}

// The sweep's progress: percent up to 110 on scale 90 (from 10 after a quick part, from 0
// without one), never more swept than there is, ending with the full bar and cleared totals.
void ExpectSoundProgress(const Progress& p) {
  ASSERT_FALSE(p.calls.empty());
  EXPECT_EQ(p.calls.back(), std::make_pair(100, 100));
  const bool quickPart = std::any_of(p.calls.begin(), p.calls.end(), [](const auto& call) {
    return call.second == DEEP_SCAN_FAST_SCALE;
  });
  int32_t last = -1;
  for (const auto& [percent, scale] : p.calls) {
    if (scale != DEEP_SCAN_SWEEP_SCALE) continue;
    EXPECT_GE(percent, quickPart ? 10 : 0);
    EXPECT_LE(percent, 110);
    EXPECT_GE(percent, last);
    last = percent;
  }
  if (!p.sweep.empty()) {
    EXPECT_EQ(last, 110);
  }
  for (const auto& [done, total] : p.sweep) EXPECT_LE(done, total);
}

struct ScanOutcome {
  int32_t result = -1;
  Progress progress;
  std::set<RecordKey> keys;
};

// Deletes truth files not found by size, and (when `exact`) those no record recovers
// byte-exact, are reported.
void ExpectDeletedFilesFound(CProfessionalRecovery& engine, const std::string& image, bool exact,
                             const std::string& outDir) {
  RecordList list;
  ASSERT_EQ(engine.GetItemsByType(kAllTypes, &list), 0);
  std::multimap<uint64_t, FoundFileRecord> bySize;
  for (const auto& r : list) bySize.emplace(r.size, r);
  int n = 0;
  for (const auto& t : LoadTruth(image)) {
    if (t.isDir || t.state != "deleted" || t.size == 0) continue;
    const auto [first, last] = bySize.equal_range(t.size);
    EXPECT_NE(first, last) << image << ": " << t.path << " not found";
    if (!exact || first == last) continue;
    bool same = false;
    for (auto it = first; it != last && !same; ++it) {
      const RecoveredItem made = RecoverLikeTheRun(engine, it->second, outDir + "/r" + std::to_string(++n));
      if (made.result == 0) same = Sha256OfFile(made.path) == t.sha256;
    }
    EXPECT_TRUE(same) << image << ": " << t.path << " not recovered byte-exact";
  }
}

CProfessionalRecovery* Deep(const std::unique_ptr<IFileRecoveryParse>& engine) {
  return dynamic_cast<CProfessionalRecovery*>(engine.get());
}

// A deep engine's scan with `progress` watching: it succeeds and its progress is sound.
void DeepScanWatched(const std::unique_ptr<IFileRecoveryParse>& engine, Progress* progress) {
  ASSERT_NE(Deep(engine), nullptr);
  engine->SetProgressCallback(&Progress::Callback, nullptr, progress, 100);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  ExpectSoundProgress(*progress);
}

// A damaged file system is the reason for a deep scan: with the FAT copies, the first MFT
// records or the boot sector gone, the sweep still runs over the partition and finds the
// deleted files (and the deep engines or carving give them back byte-exact).
TEST(DeepScan, FindsDeletedFilesOnDamagedFileSystems) {
  struct Case {
    const char* image;
    const char* damage;
    bool exact;
  } cases[] = {
      {"fat32.img", "fat", true},          {"fat32.img", "boot", true},
      {"ntfs.img", "mft", true},           {"ntfs.img", "boot", true},
      {"ntfs_4k.img", "none", true},       {"ntfs_4k.img", "mft", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " / " + c.damage);
    REQUIRE_FIXTURE(c.image);
    ScratchDir dir;
    ScopedDataHome home;
    const std::string image = CopyFixtureToTemp(c.image, dir.path());
    const uint64_t ss = InfoNumber(c.image, "sector_size");
    const std::string damage = c.damage;
    if (damage == "boot") ZeroBytes(image, 0, ss);
    if (damage == "fat") {
      const uint64_t fats = InfoNumber(c.image, "fat_count") * InfoNumber(c.image, "fat_sectors");
      ZeroBytes(image, InfoNumber(c.image, "reserved_sectors") * ss, fats * ss);
    }
    if (damage == "mft") {
      const uint64_t at = InfoNumber(c.image, "mft_lcn") * InfoNumber(c.image, "cluster_size");
      ZeroBytes(image, at, 16 * InfoNumber(c.image, "mft_record_size"));
      // The quick scan reports the destroyed $MFT instead of an empty volume.
      auto quick = CreateEngineForImage(image, 1002, kScanModeQuick);
      ASSERT_NE(quick, nullptr);
      EXPECT_EQ(quick->Scan(nullptr), winerr::kFileCorrupt);
    }
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    Progress progress;
    ASSERT_NO_FATAL_FAILURE(DeepScanWatched(engine, &progress));
    if (damage == "boot" || damage == "mft") {
      // No bitmap can be trusted: the whole partition was swept.
      const uint64_t sectors = InfoNumber(c.image, "image_bytes") / 512;
      ASSERT_FALSE(progress.sweep.empty());
      EXPECT_EQ(progress.sweep.back(), std::make_pair(sectors, sectors));
    }
    ExpectDeletedFilesFound(*Deep(engine), c.image, c.exact, dir.path());
    if (std::string(c.image) == "ntfs_4k.img" && damage == "mft") {
      // 4 KiB file records reach the deep NTFS engine (an intact $MFT is allocated space and
      // is not swept).
      std::set<uint64_t> deepSizes;
      for (const auto& key : Keys(*engine))
        if (std::get<0>(key) == kEngineDeepNtfs) deepSizes.insert(std::get<2>(key));
      ExpectEveryDeletedFileSizeListed(c.image, deepSizes);
    }
  }
}

// Without a bitmap of its own (the Ext stub, an unknown file system) the sweep covers the whole
// partition; a carved file claiming bytes past the partition's end moves neither the position
// nor the swept count past it.
TEST(DeepScan, SweepsTheWholePartitionWithoutABitmapAndNeverPassesItsEnd) {
  ScratchDir dir;
  // 4 MiB of noise, with a bitmap header in the last sector that claims 1 MiB.
  std::vector<uint8_t> noise(4u << 20);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  uint8_t* bmp = &noise[noise.size() - 512];
  std::memset(bmp, 0, 512);
  const uint32_t claimed = 1u << 20, header = 40;
  bmp[0] = 'B';
  bmp[1] = 'M';
  std::memcpy(bmp + 2, &claimed, 4);
  std::memcpy(bmp + 14, &header, 4);
  WriteFileBytes(dir.File("raw.img"), noise);
  struct Case {
    std::string path;
    uint64_t sectors;
  };
  std::vector<Case> all = {{dir.File("raw.img"), noise.size() / 512}};
  std::string why;
  if (FixtureAvailable("ext4.img", &why))
    all.push_back({FixturePath("ext4.img"), InfoNumber("ext4.img", "image_bytes") / 512});
  for (const Case& c : all) {
    SCOPED_TRACE(c.path);
    ScopedDataHome home;
    auto engine = CreateEngineForImage(c.path, 1001, kScanModeDeep);
    Progress progress;
    ASSERT_NO_FATAL_FAILURE(DeepScanWatched(engine, &progress));
    ASSERT_FALSE(progress.sweep.empty());
    EXPECT_EQ(progress.sweep.back(), std::make_pair(c.sectors, c.sectors));
    const auto records = ScanHistoryStore::Instance().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].extentLength, 0u);
    EXPECT_EQ(records[0].sectorsDone, c.sectors);
  }
  // The bitmap was carved at the last sector, with its claimed length.
  ScopedDataHome home;
  auto engine = CreateEngineForImage(dir.File("raw.img"), 1001, kScanModeDeep);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  bool carved = false;
  for (const auto& key : Keys(*engine))
    carved |= std::get<0>(key) == kEngineCarving && std::get<3>(key) == noise.size() / 512 - 1;
  EXPECT_TRUE(carved);
}

// A quick engine that scans but has no bitmap of free space of its own: the deep scan must not
// take the missing bitmap for one without free space.
class QuickEngineWithoutBitmap : public CRecoveryEngineStubs {
 public:
  int32_t Scan(const char*) override { return winerr::kSuccess; }
};

TEST(DeepScan, AQuickEngineWithoutABitmapLeavesTheWholePartitionToTheSweep) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  DeepScanParts parts = DeepParts();
  parts.openQuickEngine = [](const SharedSource&) {
    return std::make_unique<QuickEngineWithoutBitmap>();
  };
  CProfessionalRecovery deep(std::move(parts));
  ASSERT_EQ(deep.OpenImage(FixturePath("fat32.img"), 1001), 0);
  Progress progress;
  deep.SetProgressCallback(&Progress::Callback, nullptr, &progress, 100);
  ASSERT_EQ(deep.Scan(nullptr), 0);
  const uint64_t sectors = InfoNumber("fat32.img", "image_bytes") / 512;
  ASSERT_FALSE(progress.sweep.empty());
  EXPECT_EQ(progress.sweep.back(), std::make_pair(sectors, sectors));
  // What the sweep found is listed: the deep FAT engine's deleted files.
  RecordList all;
  ASSERT_EQ(deep.GetItemsByType(kAllTypes, &all), 0);
  EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                          [](const FoundFileRecord& r) { return r.engineKind == kEngineDeepFat; }));
}

// A file system that has a quick engine but no part in the sweep: its records are still routed
// to the quick engine, which lists and recovers them.
TEST(DeepScan, AFileSystemWithoutADeepPartIsServedByItsQuickEngine) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  DeepScanParts parts = DeepParts();
  std::erase_if(parts.parts, [](const DeepScanPartRow& row) {
    return row.fileSystem == RecognizedFileSystem::kFat;
  });
  CProfessionalRecovery deep(std::move(parts));
  ASSERT_EQ(deep.OpenImage(FixturePath("fat32.img"), 1001), 0);
  ASSERT_EQ(deep.Scan(nullptr), 0);
  RecordList all;
  ASSERT_EQ(deep.GetItemsByType(kAllTypes, &all), 0);
  std::map<uint64_t, std::string> shaOf;  // a deleted file's size -> its bytes' hash
  for (const auto& t : LoadTruth("fat32.img"))
    if (!t.isDir && t.state == "deleted") shaOf[t.size] = t.sha256;
  size_t recovered = 0;
  for (const FoundFileRecord& r : all) {
    EXPECT_NE(r.engineKind, kEngineDeepFat);
    const auto truth = shaOf.find(r.size);
    if (r.engineKind != kEngineQuickFat || r.size == 0 || truth == shaOf.end()) continue;
    const RecoveredItem made = RecoverLikeTheRun(deep, r, dir.File(std::to_string(recovered)));
    ASSERT_EQ(made.result, 0) << RecordName(r);
    recovered += Sha256OfFile(made.path) == truth->second ? 1 : 0;
  }
  EXPECT_GT(recovered, 0u);
}

// The scan opens its source once and every part reads through that: a file that takes the
// image's name after the scan was opened on it (or a device node moved meanwhile) is never
// read, neither by the sweep nor by any part's recovery afterwards.
TEST(DeepScan, EveryPartReadsTheSourceThatWasOpened) {
  ScratchDir dir;
  // A picture at sector 64 of an image without a file system: carving finds it, and recovers
  // it afterwards from the source.
  const std::string image = dir.File("raw.img");
  if (RunCommand("convert -size 120x90 gradient:red-blue -quality 85 '" + dir.File("a.jpg") + "'") != 0)
    GTEST_SKIP() << "convert missing";
  std::vector<uint8_t> raw(64 * 512, 0);
  const std::vector<uint8_t> picture = ReadFileBytes(dir.File("a.jpg"));
  raw.insert(raw.end(), picture.begin(), picture.end());
  raw.resize(raw.size() + (1u << 20), 0);
  WriteFileBytes(image, raw);
  const uint64_t bytes = raw.size();
  const auto scanAndRecover = [&](const std::string& tag, bool swap) {
    ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    EXPECT_NE(engine, nullptr);
    if (engine == nullptr) return std::vector<std::string>{};
    if (swap) {
      const std::string other = dir.File("other.img");
      WriteFileBytes(other, std::vector<uint8_t>(bytes, 0));
      EXPECT_EQ(std::rename(other.c_str(), image.c_str()), 0);
    }
    EXPECT_EQ(engine->Scan(nullptr), 0);
    RecordList all;
    EXPECT_EQ(engine->GetItemsByType(kAllTypes, &all), 0);
    std::vector<std::string> found;
    int n = 0;
    for (const FoundFileRecord& r : all) {
      if (r.isFolder != 0 || r.size == 0) continue;
      const RecoveredItem made = RecoverLikeTheRun(*engine, r, dir.File(tag + std::to_string(++n)));
      found.push_back(RecordName(r) + " " + std::to_string(r.engineKind) + " " +
                      (made.result == 0 ? Sha256OfFile(made.path) : "error " + std::to_string(made.result)));
    }
    return found;
  };
  const std::vector<std::string> asOpened = scanAndRecover("a", false);
  ASSERT_TRUE(std::any_of(asOpened.begin(), asOpened.end(), [](const std::string& f) {
    return f.find(" " + std::to_string(kEngineCarving) + " ") != std::string::npos;
  })) << "no carved file to recover";
  EXPECT_EQ(scanAndRecover("b", true), asOpened);
}

// A carved file that starts where a listed file's data starts is that file again when their
// extensions agree, and so is a carved JPEG at a camera's thumbnail (.thm); under another
// extension it is listed beside the file.
TEST(DeepScan, ACarvedFileAtAListedFilesDataIsLeftOutOnlyWhenItIsThatFile) {
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = dir.File("fat.img");
  const std::string make =
      "cd '" + dir.path() + "' && convert -size 120x90 gradient:red-blue -quality 85 shot.jpg && "
      "cp shot.jpg shot.thm && convert -size 100x80 gradient:green-white -quality 80 other.jpg && "
      "cp other.jpg other.dat && mkfs.fat -C -F 32 --invariant fat.img 40960 >/dev/null && "
      "mcopy -i fat.img shot.thm other.dat ::/ && mdel -i fat.img ::/shot.thm ::/other.dat";
  if (RunCommand(make) != 0) GTEST_SKIP() << "convert, mkfs.fat or mtools missing";
  auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
  ASSERT_NE(Deep(engine), nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  RecordList all;
  ASSERT_EQ(engine->GetItemsByType(".jpg.thm.other", &all), 0);
  const auto sizeOf = [&](const char* name) { return std::filesystem::file_size(dir.File(name)); };
  std::map<std::string, uint64_t> listedAt;  // the deleted files' extensions -> first data sector
  for (const FoundFileRecord& r : all) {
    if (r.engineKind != kEngineQuickFat || r.itemId < 2) continue;
    std::string ext;
    GetExtension(RecordName(r), &ext);
    listedAt[ext] = r.partitionStartSector + r.dataStartSector +
                    uint64_t{r.itemId - 2} * (r.clusterBytes / 512);
  }
  ASSERT_EQ(listedAt.size(), 2u) << "the deleted .thm and .dat files";
  std::map<uint64_t, uint64_t> carvedAt;  // sector -> size of a carved jpg there
  for (const FoundFileRecord& r : all)
    if (r.engineKind == kEngineCarving) carvedAt[r.entrySector] = r.size;
  EXPECT_EQ(carvedAt.count(listedAt["thm"]), 0u) << "the thumbnail listed twice";
  ASSERT_EQ(carvedAt.count(listedAt["dat"]), 1u) << "the JPEG inside the .dat file not listed";
  EXPECT_EQ(carvedAt[listedAt["dat"]], sizeOf("other.dat"));
}

// Stopped after K progress reports and resumed by a new engine, the scan ends with the records
// of an uninterrupted one.
TEST(DeepScan, StopAfterKReportsThenResumeEqualsAnUninterruptedScan) {
  for (const char* name : {"fat32.img", "ntfs.img"}) {
    REQUIRE_FIXTURE(name);
    ScratchDir dir;
    const std::string image = CopyFixtureToTemp(name, dir.path());
    std::set<RecordKey> uninterrupted;
    {
      ScopedDataHome home;
      auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
      ASSERT_EQ(engine->Scan(nullptr), 0);
      uninterrupted = Keys(*engine);
    }
    for (int32_t k : {1, 2, 17, 90}) {
      SCOPED_TRACE(std::string(name) + " K=" + std::to_string(k));
      ScopedDataHome home;
      {
        auto first = CreateEngineForImage(image, 1001, kScanModeDeep);
        Progress stop;
        stop.stopAfterSweepCalls = k;
        first->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
        ASSERT_EQ(first->Scan(nullptr), CancelCode);
        const auto records = ScanHistoryStore::Instance().Records();
        ASSERT_EQ(records.size(), 1u);
        EXPECT_NE(records[0].extentLength, 0u);
        EXPECT_EQ(records[0].sectorsDone, stop.sweep.back().first);
      }
      auto second = CreateEngineForImage(image, 1001, kScanModeDeep);
      ASSERT_TRUE(Deep(second)->resumeAvailable());
      Progress rest;
      second->SetProgressCallback(&Progress::Callback, nullptr, &rest, 100);
      ASSERT_EQ(second->Scan(nullptr), 0);
      ExpectSoundProgress(rest);
      EXPECT_EQ(Keys(*second), uninterrupted);
    }
  }
}

// A resume whose result files are gone starts afresh (and still finds everything).
TEST(DeepScan, AResumeWithoutItsScanFilesStartsAfresh) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  std::set<RecordKey> uninterrupted;
  {
    ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    uninterrupted = Keys(*engine);
  }
  for (const char* prefix : {"File_Type_", "Pro_Fat_", "Fast_"}) {
    SCOPED_TRACE(prefix);
    ScopedDataHome home;
    std::string folder;
    {
      auto first = CreateEngineForImage(image, 1001, kScanModeDeep);
      Progress stop;
      stop.stopAfterSweepCalls = 100;
      first->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
      ASSERT_EQ(first->Scan(nullptr), CancelCode);
      folder = HistoryScanFolder(ScanHistoryStore::Instance().Records().at(0));
    }
    std::string file;
    ASSERT_EQ(FindScanFile(prefix, &file, folder), 0);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(::unlink((folder + file).c_str()), 0) << folder << file;
    auto second = CreateEngineForImage(image, 1001, kScanModeDeep);
    ASSERT_TRUE(Deep(second)->resumeAvailable());
    Progress all;
    second->SetProgressCallback(&Progress::Callback, nullptr, &all, 100);
    ASSERT_EQ(second->Scan(nullptr), 0);
    ASSERT_FALSE(all.sweep.empty());
    EXPECT_LT(all.sweep.front().first, 1000u);  // from the start, not from where it stopped
    EXPECT_EQ(Keys(*second), uninterrupted);
  }
}

TEST(DeepScan, ARecordOfAnUnknownEngineIsRefused) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  auto engine = CreateEngineForImage(FixturePath("fat32.img"), 1001, kScanModeDeep);
  FoundFileRecord r;
  ClearRecord(&r);
  r.engineKind = 9;
  SetRecordName(&r, "x.jpg");
  RecordList list;
  uint32_t count = 0;
  std::string path;
  uint32_t length = 16;
  uint8_t buffer[16];
  EXPECT_EQ(engine->GetFolderItems(&r, 1, &list), winerr::kInvalidParameter);
  EXPECT_EQ(engine->CountSubtreeFiles(&r, 1, &count), winerr::kInvalidParameter);
  EXPECT_EQ(engine->GetItemPath(&r, &path), winerr::kInvalidParameter);
  EXPECT_EQ(RecoverLikeTheRun(*engine, r, dir.path()).result, winerr::kInvalidParameter);
  EXPECT_EQ(engine->Preview(&r, &path, buffer, &length, nullptr, nullptr), winerr::kInvalidParameter);
}

// Disks: an MBR partition inside a registered disk image, a disk with unreadable sectors that
// the sweep reads around, and a partition whose first 16 KiB (boot sector, FSInfo, its backup)
// cannot be read: it is swept as an unknown file system, and what lies after them is found.
TEST(DeepScan, ScansAPartitionOfADiskAndSweepsAroundBadSectors) {
  struct Case {
    const char* image;
    int32_t disk;
    std::vector<SectorRange> bad;  // from the partition's start
  } cases[] = {
      {"fat32_part.img", 94, {}},
      {"fat32.img", 95, {{1500, 3}, {40000, 1}, {40127, 2}, {79000, 300}}},
      {"fat32_part.img", 97, {{0, 32}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " / disk " + std::to_string(c.disk));
    REQUIRE_FIXTURE(c.image);
    ScratchDir dir;
    ScopedDataHome home;
    auto& registry = DiskRegistry::Instance();
    ASSERT_EQ(registry.RegisterImage(c.disk, FixturePath(c.image), 512), 0);
    const uint64_t start = InfoNumber(c.image, "partition_start_sector");
    if (!c.bad.empty()) {
      std::vector<SectorRange> bad = c.bad;
      for (SectorRange& range : bad) range.first += start;
      ASSERT_EQ(registry.SetUnreadableSectors(c.disk, bad), 0);
    }
    const uint64_t count = InfoNumber(c.image, "total_sectors");
    {
      auto engine = CreateEngineForDisk(c.disk, start, count, 'G', kScanModeDeep);
      Progress progress;
      ASSERT_NO_FATAL_FAILURE(DeepScanWatched(engine, &progress));
      ExpectDeletedFilesFound(*Deep(engine), c.image, true, dir.path());
      uint64_t bad = 0;
      for (const auto& range : c.bad) bad += range.count;
      EXPECT_LE(Deep(engine)->unreadableSectors(), bad);
      if (!c.bad.empty()) {
        EXPECT_GT(Deep(engine)->unreadableSectors(), 0u);
      }
      if (!c.bad.empty() && c.bad[0].first == 0) {
        // The quick scan reads its file system there: it says that the read failed.
        int32_t error = 0;
        EXPECT_EQ(CreateEngineForDisk(c.disk, start, count, 'G', kScanModeQuick, &error), nullptr);
        EXPECT_EQ(error, winerr::kIoDevice);
        // No file system was read: what was found, the sweep found (carving among it).
        const auto keys = Keys(*engine);
        EXPECT_TRUE(std::any_of(keys.begin(), keys.end(),
                                [](const RecordKey& k) { return std::get<0>(k) == kEngineCarving; }));
        EXPECT_TRUE(std::none_of(keys.begin(), keys.end(), [](const RecordKey& k) {
          return std::get<0>(k) == kEngineQuickFat;
        }));
      }
    }
    registry.Unregister(c.disk);
  }
}

// A partition inside a disk: the quick part opens the partition's own boot sector (its records
// are listed and only the free space is swept), and the sweep reads in the disk's own sector
// size (on 4096-byte sectors, with the $MFT's first records gone, the deep NTFS engine finds
// every deleted file at its place and gives it back byte-exact).
TEST(DeepScan, APartitionIsReadAtItsPlaceAndInTheDisksSectors) {
  struct Case {
    const char* image;
    uint32_t sectorBytes;
    uint64_t startBytes;  // where the volume begins on the disk
    bool damageMft;
    uint32_t kind;  // the engine that must list every deleted file
  } cases[] = {
      {"fat32_part.img", 512, 0, false, kEngineQuickFat},
      {"ntfs_4k.img", 4096, 1u << 20, false, kEngineQuickNtfs},
      {"ntfs_4k.img", 4096, 1u << 20, true, kEngineDeepNtfs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + (c.damageMft ? " without its first MFT records" : ""));
    REQUIRE_FIXTURE(c.image);
    ScratchDir dir;
    ScopedDataHome home;
    std::string disk = FixturePath(c.image);
    uint64_t start = 0;
    uint64_t count = 0;
    if (c.startBytes == 0) {
      start = InfoNumber(c.image, "partition_start_sector");
      count = InfoNumber(c.image, "total_sectors");
    } else {
      const std::string volume = CopyFixtureToTemp(c.image, dir.path());
      if (c.damageMft) {
        const uint64_t at = InfoNumber(c.image, "mft_lcn") * InfoNumber(c.image, "cluster_size");
        ZeroBytes(volume, at, 16 * InfoNumber(c.image, "mft_record_size"));
      }
      disk = dir.File("disk.img");
      ASSERT_EQ(RunCommand("dd if='" + volume + "' of='" + disk + "' bs=1M seek=" +
                           std::to_string(c.startBytes >> 20) + " conv=sparse status=none"), 0);
      start = c.startBytes / c.sectorBytes;
      count = InfoNumber(c.image, "image_bytes") / c.sectorBytes;
    }
    auto& registry = DiskRegistry::Instance();
    ASSERT_EQ(registry.RegisterImage(97, disk, c.sectorBytes), 0);
    {
      auto engine = CreateEngineForDisk(97, start, count, 'P', kScanModeDeep);
      Progress progress;
      ASSERT_NO_FATAL_FAILURE(DeepScanWatched(engine, &progress));
      ASSERT_FALSE(progress.sweep.empty());
      // With its quick part only the free space is swept, without it the whole partition.
      if (c.damageMft) {
        EXPECT_EQ(progress.sweep.back(), std::make_pair(count, count));
      } else {
        EXPECT_LT(progress.sweep.back().second, count);
      }
      std::set<uint64_t> sizes;
      for (const auto& key : Keys(*engine))
        if (std::get<0>(key) == c.kind) sizes.insert(std::get<2>(key));
      ExpectEveryDeletedFileSizeListed(c.image, sizes);
      ExpectDeletedFilesFound(*Deep(engine), c.image, true, dir.path());
    }
    registry.Unregister(97);
  }
}

// The fast sweep (read-ahead thread, blocks served in place, empty sectors skipped, the table
// dispatched on leading bytes) ends with exactly the records of the plain one.
TEST(DeepScan, TheFastSweepFindsWhatThePlainSweepFinds) {
  struct Case {
    const char* image;
    const char* damage;
    std::vector<SectorRange> bad;
  } cases[] = {
      {"fat32.img", "none", {}},
      {"ntfs_4k.img", "none", {}},
      {"ntfs.img", "boot", {}},
      {"fat32.img", "boot", {{1500, 3}, {40000, 1}, {40127, 2}, {79000, 300}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.image) + " / " + c.damage);
    REQUIRE_FIXTURE(c.image);
    ScratchDir dir;
    const std::string image = CopyFixtureToTemp(c.image, dir.path());
    if (std::string(c.damage) == "boot") ZeroBytes(image, 0, 512);
    auto& registry = DiskRegistry::Instance();
    ASSERT_EQ(registry.RegisterImage(96, image, 512), 0);
    ASSERT_EQ(registry.SetUnreadableSectors(96, c.bad), 0);
    const uint64_t count = InfoNumber(c.image, "image_bytes") / 512;
    std::set<RecordKey> keys[2];
    uint64_t unreadable[2] = {};
    for (int plain = 0; plain < 2; ++plain) {
      ScopedDataHome home;
      auto engine = CreateEngineForDisk(96, 0, count, 'H', kScanModeDeep);
      ASSERT_NE(Deep(engine), nullptr);
      Deep(engine)->UseReferenceSweep(plain == 1);
      ASSERT_EQ(engine->Scan(nullptr), 0);
      keys[plain] = Keys(*engine);
      unreadable[plain] = Deep(engine)->unreadableSectors();
    }
    EXPECT_FALSE(keys[0].empty());
    EXPECT_EQ(keys[0], keys[1]);
    EXPECT_EQ(unreadable[0], unreadable[1]);
    registry.Unregister(96);
  }
}


// A source that holds no sectors is refused when it is opened, at once: nothing is swept and
// nothing "succeeds".
TEST(DeepScan, SourcesThatAreNotDisksOrImagesAreRefusedAtOnce) {
  ScratchDir dir;
  ScopedDataHome home;
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFileBytes(dir.File("empty.img"), {});
  ASSERT_EQ(::mkdir(dir.File("folder").c_str(), 0700), 0);
  struct Case {
    std::string path;
    int32_t error;
  } cases[] = {
      {fifo, winerr::kBadDevice},          // would block the open for ever
      {"/dev/zero", winerr::kBadDevice},   // would never end, or sweep 0 sectors
      {dir.File("folder"), winerr::kBadDevice},
      {dir.File("empty.img"), kEmptySource},
      {dir.File("missing.img"), winerr::kFileNotFound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CProfessionalRecovery deep(DeepParts());
    EXPECT_EQ(deep.OpenImage(c.path, 'Q'), c.error);
    int32_t error = 0;
    EXPECT_EQ(CreateEngineForImage(c.path, 'Q', kScanModeDeep, &error), nullptr);
    EXPECT_NE(error, 0);
  }
  // Shorter than the 16 KiB that name a file system: no partition, in either mode.
  WriteFileBytes(dir.File("short.img"), std::vector<uint8_t>(4096, 0xA5));
  for (int32_t mode : {kScanModeQuick, kScanModeDeep}) {
    int32_t error = 0;
    EXPECT_EQ(CreateEngineForImage(dir.File("short.img"), 'Q', mode, &error), nullptr);
    EXPECT_EQ(error, winerr::kHandleEof);
  }
}

// An image cut short while it is swept: the sectors past its new end were never read, so the
// scan reports it and its history does not claim them.
TEST(DeepScan, AnImageThatShrinksDuringTheSweepIsNotAFinishedScan) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  struct Shrink {
    std::string path;
    bool done = false;
    static int32_t Callback(void* self, int32_t, int32_t scale, int32_t, uint64_t, uint64_t,
                            uint64_t, uint32_t) {
      auto* s = static_cast<Shrink*>(self);
      if (scale == DEEP_SCAN_SWEEP_SCALE && !s->done) {
        s->done = true;
        EXPECT_EQ(::truncate(s->path.c_str(), 8 << 20), 0);
      }
      return 0;
    }
  } shrink{image};
  auto engine = CreateEngineForImage(image, 'Q', kScanModeDeep);
  ASSERT_NE(Deep(engine), nullptr);
  const uint64_t sectors = InfoNumber("fat32.img", "total_sectors");
  engine->SetProgressCallback(&Shrink::Callback, nullptr, &shrink, 100);
  EXPECT_EQ(engine->Scan(nullptr), kSourceEndedEarly);
  ASSERT_TRUE(shrink.done);
  const auto records = ScanHistoryStore::Instance().Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].extentLength, 0u);
  EXPECT_LE(records[0].sectorsDone, (8u << 20) / 512);
  EXPECT_LT(records[0].sectorsDone, sectors);
}

// Two volumes of one size in the same place (a disk number that two sticks or two registered
// images had in turn): the second never gets the first one's results.
TEST(DeepScan, TheResultsOfOneVolumeAreNeverOfferedForAnother) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  const std::string first = CopyFixtureToTemp("fat32.img", dir.path());
  const std::string second = dir.File("other.img");
  std::vector<uint8_t> bytes = ReadFileBytes(first);
  bytes[0x43] ^= 0x5A;  // another volume serial number
  WriteFileBytes(second, bytes);
  const uint64_t count = bytes.size() / 512;
  auto& registry = DiskRegistry::Instance();
  auto scanAs96 = [&](const std::string& image) {
    EXPECT_EQ(registry.RegisterImage(96, image, 512), 0);
    auto engine = CreateEngineForDisk(96, 0, count, 0, kScanModeDeep);
    const bool resumable = Deep(engine) != nullptr && Deep(engine)->resumeAvailable();
    engine.reset();
    registry.Unregister(96);
    return resumable;
  };
  {
    EXPECT_EQ(registry.RegisterImage(96, first, 512), 0);
    auto engine = CreateEngineForDisk(96, 0, count, 0, kScanModeDeep);
    ASSERT_NE(Deep(engine), nullptr);
    Progress stop;
    stop.stopAfterSweepCalls = 50;
    engine->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
    EXPECT_EQ(engine->Scan(nullptr), CancelCode);
    engine.reset();
    registry.Unregister(96);
  }
  EXPECT_TRUE(scanAs96(first));
  EXPECT_FALSE(scanAs96(second));
}

// What a resume relies on (the quick stage's saved list, the sweep's finds so far) must still be
// the volume's: another volume with the same first sectors (the same serial, as "mkfs.fat -i"
// or a cloned disk gives) or the same volume changed since the stop is scanned afresh, and
// lists what a fresh scan lists. Each change keeps the file's modification time, so that only
// what the identity gathers can tell.
TEST(DeepScan, ResumeIsOfferedOnlyForTheVolumeAsItWasStopped) {
  REQUIRE_FIXTURE("fat32.img");
  const std::map<std::string, std::string> info = LoadInfo("fat32.img");
  const uint64_t fatStart = std::stoull(info.at("reserved_sectors")) * 512;
  const uint64_t fatBytes = std::stoull(info.at("fat_count")) * std::stoull(info.at("fat_sectors")) * 512;
  using Change = std::function<std::string(const std::string& stopped, const ScratchDir& dir)>;
  // The bytes of `from` with `edit` applied, written to `to` with from's modification time.
  const auto rewrite = [](const std::string& from, const std::string& to,
                          const std::function<void(std::vector<uint8_t>*)>& edit) {
    struct stat st {};
    EXPECT_EQ(stat(from.c_str(), &st), 0);
    std::vector<uint8_t> bytes = ReadFileBytes(from);
    edit(&bytes);
    WriteFileBytes(to, bytes);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    EXPECT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    return to;
  };
  const auto damageFats = [&](std::vector<uint8_t>* b) {
    std::fill_n(b->begin() + static_cast<std::ptrdiff_t>(fatStart + 8), fatBytes - 8, 0);
  };
  struct Case {
    const char* name;
    bool asImage;
    Change change;
    bool resumes;
  };
  const Case cases[] = {
      {"unchanged disk", false, [](const std::string& a, const ScratchDir&) { return a; }, true},
      {"unchanged image", true, [](const std::string& a, const ScratchDir&) { return a; }, true},
      {"the disk's FATs damaged", false,
       [&](const std::string& a, const ScratchDir&) { return rewrite(a, a, damageFats); }, false},
      {"the image's FATs damaged", true,
       [&](const std::string& a, const ScratchDir&) { return rewrite(a, a, damageFats); }, false},
      {"another volume with the same boot sector", false,
       [&](const std::string& a, const ScratchDir& dir) {
         return rewrite(a, dir.File("other.img"), [&](std::vector<uint8_t>* b) {
           // Its own files: another cluster chain in both FATs.
           for (uint64_t copy = 0; copy < 2; ++copy) (*b)[fatStart + copy * fatBytes / 2 + 4 * 70000] ^= 0x11;
         });
       },
       false},
      {"a clone that went its own way", false,
       [&](const std::string& a, const ScratchDir& dir) {
         return rewrite(a, dir.File("clone.img"), [](std::vector<uint8_t>* b) { b->back() ^= 0x42; });
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OnlyRegisteredDisks only;
    auto& registry = DiskRegistry::Instance();
    ScratchDir dir;
    ScopedDataHome home;
    const std::string stopped = CopyFixtureToTemp("fat32.img", dir.path());
    const uint64_t count = std::filesystem::file_size(stopped) / 512;
    const auto open = [&](const std::string& image) {
      if (c.asImage) return CreateEngineForImage(image, 'S', kScanModeDeep);
      registry.Unregister(96);
      EXPECT_EQ(registry.RegisterImage(96, image, 512), 0);
      return CreateEngineForDisk(96, 0, count, 'S', kScanModeDeep);
    };
    {
      auto engine = open(stopped);
      ASSERT_NE(Deep(engine), nullptr);
      Progress stop;
      stop.stopAfterSweepCalls = 50;
      engine->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
      ASSERT_EQ(engine->Scan(nullptr), CancelCode);
    }
    const std::string now = c.change(stopped, dir);
    auto engine = open(now);
    ASSERT_NE(Deep(engine), nullptr);
    EXPECT_EQ(Deep(engine)->resumeAvailable(), c.resumes);
    if (c.resumes) continue;
    ASSERT_EQ(engine->Scan(nullptr), 0);
    const std::set<RecordKey> listed = Keys(*engine);
    engine.reset();
    ScopedDataHome freshHome;
    auto fresh = open(now);
    ASSERT_EQ(fresh->Scan(nullptr), 0);
    EXPECT_EQ(listed, Keys(*fresh));
    registry.Unregister(96);
  }
}

// The scan's own files cannot be written: the scan fails with that error instead of sweeping
// into nothing.
TEST(DeepScan, AScanWhoseResultsCannotBeStoredFails) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  auto engine = CreateEngineForImage(FixturePath("fat32.img"), 'Q', kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  WriteFileBytes(dir.File("file"), {'x'});
  ::setenv("XDG_DATA_HOME", dir.File("file/below").c_str(), 1);
  EXPECT_EQ(engine->Scan(nullptr), winerr::kPathNotFound);
  EXPECT_EQ(engine->GetItemCount(), 0u);
}


// The paths of every record of one engine in a deep scan's tree.
void WalkEngine(IFileRecoveryParse& engine, const FoundFileRecord* folder, uint32_t depth,
                const std::string& prefix, uint8_t kind, std::set<std::string>* out) {
  RecordList children;
  ASSERT_EQ(engine.GetFolderItems(folder, depth, &children), 0);
  for (const FoundFileRecord& child : children) {
    if (child.engineKind != kind) continue;
    const std::string path = prefix + "/" + RecordName(child);
    out->insert(path);
    if (child.isFolder && depth < 32) WalkEngine(engine, &child, depth + 1, path, kind, out);
  }
}

// A quick-formatted FAT32 volume (FATs and root folder cleared): a file start just in front of
// a sub-directory whose end is lost runs on over the sub-directory's sectors. They still reach
// the deep FAT engine, and the folder comes back with its name and its files.
TEST(DeepScan, AFolderBehindACarvedFileKeepsItsNameAndFiles) {
  REQUIRE_FIXTURE("fat32.img");
  const uint64_t dataStart = InfoNumber("fat32.img", "first_data_sector");
  const uint64_t fats = InfoNumber("fat32.img", "fat_count") * InfoNumber("fat32.img", "fat_sectors");
  auto deepFatPaths = [&](bool plantJpeg) {
    ScratchDir dir;
    ScopedDataHome home;
    const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
    ZeroBytes(image, InfoNumber("fat32.img", "reserved_sectors") * 512, fats * 512);
    ZeroBytes(image, dataStart * 512, 512);  // the root folder's cluster
    std::vector<uint8_t> bytes = ReadFileBytes(image);
    uint64_t subDir = 0;
    for (uint64_t s = dataStart + 1; s + 1 < bytes.size() / 512 && subDir == 0; ++s) {
      const uint8_t* before = &bytes[(s - 1) * 512];
      if (IsDotDirPair(&bytes[s * 512]) && !IsDotDirPair(before) &&
          !IsPlausibleDirCluster(before, 512))
        subDir = s;
    }
    EXPECT_NE(subDir, 0u);
    if (plantJpeg) {
      const uint8_t jpeg[16] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1};
      std::memcpy(&bytes[(subDir - 1) * 512], jpeg, sizeof jpeg);
      WriteFileBytes(image, bytes);
    }
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    std::set<std::string> paths;
    EXPECT_NE(engine, nullptr);
    if (!engine) return paths;
    EXPECT_EQ(engine->Scan(nullptr), 0);
    WalkEngine(*engine, nullptr, 0, "", kEngineDeepFat, &paths);
    return paths;
  };
  const std::set<std::string> plain = deepFatPaths(false);
  ASSERT_FALSE(plain.empty());
  EXPECT_EQ(deepFatPaths(true), plain);
}

// Long names whose entries go on in the folder's next cluster, wherever that lies (behind the
// folder's first cluster, or in front of it), come back whole from a quick-formatted volume.
TEST(DeepScan, LongNamesGoOnInTheFoldersNextCluster) {
  ScratchDir dir;
  // Clusters of 8 sectors; the folder's 80 entries of 4 fill more than its first cluster.
  std::string script = "set -e; cd '" + dir.path() +
                       "'; mkfs.fat -F 32 -s 8 -C fat32.img 300000 >/dev/null; "
                       "head -c 1048576 /dev/zero > filler; mcopy -i fat32.img filler ::/filler; "
                       "mmd -i fat32.img ::/D; mdel -i fat32.img ::/filler; ";
  std::vector<std::string> names;
  for (int i = 1; i <= 40; ++i) {
    names.push_back("a long file name number " + std::to_string(i) + ".txt");
    names.push_back("another quite long name " + std::to_string(i) + ".bin");
    script += "echo data" + std::to_string(i) + " > f; mcopy -i fat32.img f '::/D/" +
              names[names.size() - 2] + "'; head -c 4096 /dev/zero > g; mcopy -i fat32.img g '::/D/" +
              names.back() + "'; ";
  }
  ASSERT_EQ(RunCommand(script), 0);
  const std::vector<uint8_t> made = ReadFileBytes(dir.File("fat32.img"));
  ASSERT_GT(made.size(), 512u);
  const uint64_t reserved = ReadLe16(&made[14]);
  const uint64_t fatBytes = uint64_t{made[16]} * ReadLe32(&made[36]) * 512;
  const uint64_t dataStart = reserved * 512 + fatBytes;
  const uint64_t clusterBytes = 8 * 512;
  auto clusterAt = [&](uint64_t cluster) { return dataStart + (cluster - 2) * clusterBytes; };
  // The folder's first cluster (its "." entry) and the next one of its chain.
  uint64_t first = 0;
  for (uint64_t at = dataStart; at + 512 <= made.size() && first == 0; at += clusterBytes)
    if (IsDotDirPair(&made[at])) first = (at - dataStart) / clusterBytes + 2;
  ASSERT_NE(first, 0u);
  const uint64_t second = ReadLe32(&made[reserved * 512 + first * 4]) & 0x0FFFFFFF;
  ASSERT_GT(second, first);
  ASSERT_LT(second, 0x0FFFFFF8u);

  for (const bool inFront : {false, true}) {
    SCOPED_TRACE(inFront ? "next cluster in front" : "next cluster behind");
    ScopedDataHome home;
    std::vector<uint8_t> bytes = made;
    // Quick format: both FATs and the root folder are cleared.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(reserved * 512), fatBytes, 0);
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart), clusterBytes, 0);
    if (inFront) {
      // The folder's next cluster moved to a free one in front of its first (cluster 3 lay in
      // the filler, freed before the folder grew).
      std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(clusterAt(second)), clusterBytes,
                  bytes.begin() + static_cast<std::ptrdiff_t>(clusterAt(3)));
      std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(clusterAt(second)), clusterBytes, 0);
    }
    const std::string image = dir.File("formatted.img");
    WriteFileBytes(image, bytes);
    auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::set<std::string> paths;
    WalkEngine(*engine, nullptr, 0, "", kEngineDeepFat, &paths);
    std::set<std::string> found;
    for (const auto& path : paths) found.insert(path.substr(path.rfind('/') + 1));
    for (const auto& name : names) EXPECT_TRUE(found.count(name)) << name;
    for (const auto& name : found) EXPECT_TRUE(name == "D" || name.find("long") == std::string::npos ||
                                               std::find(names.begin(), names.end(), name) != names.end())
        << "cut short: " << name;
  }
}

// A sweep of a whole NTFS volume meets the records of the volume's own files ($Quota, $ObjId,
// $Reparse under $Extend): none is listed, and every file that is listed can be recovered.
TEST(DeepScan, EveryListedNtfsFileCanBeRecovered) {
  REQUIRE_FIXTURE("ntfs.img");
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = CopyFixtureToTemp("ntfs.img", dir.path());
  // Without the first records of its $MFT the whole volume is swept, its $MFT included.
  const uint64_t at = InfoNumber("ntfs.img", "mft_lcn") * InfoNumber("ntfs.img", "cluster_size");
  ZeroBytes(image, at, 16 * InfoNumber("ntfs.img", "mft_record_size"));
  auto engine = CreateEngineForImage(image, 1001, kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  RecordList list;
  ASSERT_EQ(engine->GetItemsByType(kAllTypes, &list), 0);
  int deepNtfs = 0, n = 0;
  for (const FoundFileRecord& r : list) {
    if (r.engineKind != kEngineDeepNtfs) continue;
    ++deepNtfs;
    const std::string name = RecordName(r);
    for (const char* system : {"$Quota", "$ObjId", "$Reparse", "$UsnJrnl"}) EXPECT_NE(name, system);
    EXPECT_EQ(RecoverLikeTheRun(*engine, r, dir.File("out" + std::to_string(++n))).result, 0) << name;
  }
  EXPECT_GT(deepNtfs, 0);
}

// A disk that fills while the results are written: the scan says so, whether the quick part's
// results or the sweep's cannot be written (a volume without boot sector has no quick part).
TEST(DeepScan, ResultsThatCannotBeWrittenAreReported) {
  REQUIRE_FIXTURE("fat32.img");
  for (const bool bootLess : {false, true}) {
    SCOPED_TRACE(bootLess ? "without boot sector" : "intact");
    ScratchDir dir;
    ScopedDataHome home;
    const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
    if (bootLess) ZeroBytes(image, 0, 512);
    auto engine = CreateEngineForImage(image, 'Q', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    // Room for the history's record, not for the scan's records.
    FileSizeLimit full(sizeof(ScanHistoryRecord) + 8 + 4 * sizeof(FoundFileRecord));
    EXPECT_EQ(engine->Scan(nullptr), winerr::kDiskFull);
  }
}

// The free space of a volume, as byte ranges of its source, from its quick engine's extents.
std::vector<std::pair<uint64_t, uint64_t>> FreeByteRanges(IFileRecoveryParse& engine, uint64_t sectorBytes) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  if (engine.BuildAllocationBitmap() != 0) return ranges;
  uint64_t position = 0, length = 0;
  for (int guard = 0; guard < 1000000; ++guard) {
    if (engine.GetNextFreeExtent(&position, &length) != kFreeExtentAnswered || length == 0) break;
    ranges.emplace_back(position * sectorBytes, (position + length) * sectorBytes);
    position += length;
  }
  return ranges;
}

// A volume of 4096-byte sectors in an image file that the deep scan reads by 512 bytes: its
// free space is the same bytes as when the image is a disk of 4096-byte sectors, so the sweep
// looks at all of it and nothing else.
TEST(DeepScan, AVolumeWithLargerSectorsThanItsImageGivesItsFreeSpaceInTheImagesSectors) {
  for (const char* image : {"fat16_4k.img", "fat32_4k.img", "ntfs_4k.img"}) {
    SCOPED_TRACE(image);
    REQUIRE_FIXTURE(image);
    ScopedDataHome home;
    auto asImage = CreateEngineForImage(FixturePath(image), 1001, kScanModeQuick);
    ASSERT_NE(asImage, nullptr);
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(94, FixturePath(image), 4096), 0);
    const uint64_t sectors = InfoNumber(image, "image_bytes") / 4096;
    auto asDisk = CreateEngineForDisk(94, 0, sectors, 'E', kScanModeQuick);
    ASSERT_NE(asDisk, nullptr);
    const auto free = FreeByteRanges(*asImage, 512);
    EXPECT_FALSE(free.empty());
    EXPECT_EQ(free, FreeByteRanges(*asDisk, 4096));
    for (const auto& [from, to] : free) EXPECT_LE(to, InfoNumber(image, "image_bytes"));
    DiskRegistry::Instance().Unregister(94);
  }
}

// What the user meets after recovering everything: no file comes back twice ("deep.pdf" and
// "deep(1).pdf" with the same bytes), neither as a carved copy of a file that the file system's
// records list nor as a deleted folder's entry that the quick part and the sweep both found,
// whatever the sector size of the volume inside the image; the deleted files are all there.
TEST(DeepScan, NoFileIsListedTwiceByTheQuickPartAndTheSweep) {
  for (const char* image : {"fat12.img", "fat32.img", "fat16_4k.img", "fat32_4k.img", "ntfs.img", "ntfs_4k.img"}) {
    SCOPED_TRACE(image);
    REQUIRE_FIXTURE(image);
    ScratchDir dir;
    ScopedDataHome home;
    auto engine = CreateEngineForImage(FixturePath(image), 1001, kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    RecordList all;
    ASSERT_EQ(engine->GetItemsByType(kAllTypes, &all), 0);
    std::map<std::string, size_t> copiesInImage;  // content -> files of the image holding it
    for (const auto& t : LoadTruth(image))
      if (!t.isDir && t.state != "overwritten") ++copiesInImage[t.sha256];
    std::map<std::string, std::vector<std::string>> listedBySha;
    std::set<uint64_t> sizes;
    int n = 0;
    for (const FoundFileRecord& r : all) {
      if (r.isFolder) continue;
      sizes.insert(r.size);
      if (r.size == 0) continue;
      const RecoveredItem made = RecoverLikeTheRun(*engine, r, dir.File(std::to_string(++n)));
      if (made.result != 0) continue;
      listedBySha[Sha256OfFile(made.path)].push_back(RecordName(r) + " (engine " + std::to_string(r.engineKind) + ")");
    }
    for (const auto& [sha, names] : listedBySha) {
      EXPECT_LE(names.size(), std::max<size_t>(1, copiesInImage[sha])) << ::testing::PrintToString(names);
    }
    ExpectEveryDeletedFileSizeListed(image, sizes);
  }
}

// Only a stopped sweep is offered for resuming; a finished one has nothing left to do.
TEST(DeepScan, AFinishedScanIsNotOfferedForResuming) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  for (int32_t stopAfter : {-1, 3}) {
    SCOPED_TRACE(stopAfter);
    {
      auto first = CreateEngineForImage(FixturePath("fat32.img"), 1001, kScanModeDeep);
      Progress progress;
      progress.stopAfterSweepCalls = stopAfter;
      first->SetProgressCallback(&Progress::Callback, nullptr, &progress, 100);
      ASSERT_EQ(first->Scan(nullptr), stopAfter < 0 ? 0 : CancelCode);
    }
    auto next = CreateEngineForImage(FixturePath("fat32.img"), 1001, kScanModeDeep);
    EXPECT_EQ(Deep(next)->resumeAvailable(), stopAfter >= 0);
    // The next scan keeps one record of the source, in a folder of its own when it began anew.
    const std::string before = HistoryScanFolder(ScanHistoryStore::Instance().Records().front());
    ASSERT_EQ(next->Scan(nullptr), 0);
    const auto records = ScanHistoryStore::Instance().Records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(HistoryScanFolder(records.front()) == before, stopAfter >= 0);
    EXPECT_EQ(std::filesystem::exists(before), stopAfter >= 0);
  }
}

// The scan dialog knows only the engine interface: an interrupted deep scan is offered through
// it, one the user declined is offered no more, and a quick engine offers nothing.
TEST(DeepScan, AnInterruptedScanIsOfferedAndDeclinedThroughTheEngineInterface) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  {
    auto first = CreateEngineForImage(image, 1001, kScanModeDeep);
    Progress stop;
    stop.stopAfterSweepCalls = 200;
    first->SetProgressCallback(&Progress::Callback, nullptr, &stop, 100);
    ASSERT_EQ(first->Scan(nullptr), CancelCode);
  }
  std::unique_ptr<IFileRecoveryParse> second = CreateEngineForImage(image, 1001, kScanModeDeep);
  ASSERT_NE(second, nullptr);
  const ScanHistoryRecord& record = dynamic_cast<CProfessionalRecovery&>(*second).historyRecord();
  ResumeOffer offer;
  ASSERT_TRUE(second->GetResumeOffer(&offer));
  EXPECT_GT(offer.sectorsDone, 0u);
  EXPECT_EQ(offer.sectorsDone, record.sectorsDone);
  EXPECT_EQ(offer.itemsFound, record.itemsFound);
  EXPECT_EQ(offer.scanFolder, HistoryScanFolder(record));
  EXPECT_TRUE(std::filesystem::is_directory(offer.scanFolder)) << offer.scanFolder;
  second->ClearResume();
  EXPECT_FALSE(second->GetResumeOffer(&offer));
  auto quick = CreateEngineForImage(image, 1001, kScanModeQuick);
  ASSERT_NE(quick, nullptr);
  EXPECT_FALSE(quick->GetResumeOffer(&offer));
}

}  // namespace
