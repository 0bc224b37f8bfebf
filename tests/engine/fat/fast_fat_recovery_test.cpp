// The quick FAT engine on real images made by mkfs.fat and mtools: what it lists is compared
// with the images' ground truth and with The Sleuth Kit, and what it recovers with the
// SHA-256 of the files written.
#include "engine/fat/fast_fat_recovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/structures/byte_order.h"
#include "fat_names.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "platform/text_encoding.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

constexpr int32_t kPartitionDisk = 91;

struct Listed {
  std::string path;  // '/'-separated, as listed
  FoundFileRecord record;
  uint32_t depth = 0;  // depth of the folder that holds it
};

// Every record of the engine's folder tree, root first.
void Walk(CFastFatRecovery& engine, const FoundFileRecord* folder, uint32_t depth,
          const std::string& prefix, std::vector<Listed>* out, int guard = 0) {
  ASSERT_LT(guard, 32) << "folder tree deeper than the image";
  RecordList children;
  ASSERT_EQ(engine.GetFolderItems(folder, depth, &children), 0);
  for (const FoundFileRecord& child : children) {
    const std::string path = prefix + "/" + RecordName(child);
    out->push_back({path, child, depth});
    if (child.isFolder) Walk(engine, &child, depth + 1, path, out, guard + 1);
  }
}

const Listed* FindListed(const std::vector<Listed>& listed, const std::string& truthPath) {
  for (const Listed& l : listed)
    if (SamePath(l.path, truthPath)) return &l;
  return nullptr;
}

int32_t OpenFixture(CFastFatRecovery& engine, const std::string& name) {
  if (name == "fat32_part.img") {
    const auto info = LoadInfo(name);
    DiskRegistry::Instance().RegisterImage(kPartitionDisk, FixturePath(name), 512);
    return engine.OpenDisk(kPartitionDisk, std::stoull(info.at("partition_start_sector")), 81920, 'P');
  }
  return engine.OpenImage(FixturePath(name), 'I');
}

class QuickFatImage : public ::testing::TestWithParam<const char*> {
 protected:
  ScopedDataHome home_;
  ScratchDir out_;
};

// Every deleted file and folder of the truth is listed under its path, no live file of a live
// folder is, and every deleted file whose clusters were not reused comes back byte-exact.
TEST_P(QuickFatImage, ListsAndRecoversTheDeletedFiles) {
  const std::string image = GetParam();
  REQUIRE_FIXTURE(image);
  CFastFatRecovery engine;
  ASSERT_EQ(OpenFixture(engine, image), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  ASSERT_FALSE(HasFailure());

  const std::vector<TruthEntry> truth = LoadTruth(image);
  int recovered = 0;
  for (const TruthEntry& t : truth) {
    const Listed* l = FindListed(listed, t.path);
    if (t.state == "live") {
      if (!t.isDir) {
        EXPECT_EQ(l, nullptr) << t.path << " is live but listed";
      }
      continue;
    }
    ASSERT_NE(l, nullptr) << t.path << " (" << t.state << ") is not listed";
    EXPECT_EQ(l->record.isFolder != 0, t.isDir) << t.path;
    EXPECT_EQ(uint32_t{l->record.engineKind}, kEngineQuickFat);
    if (t.isDir) {
      EXPECT_EQ(uint32_t{l->record.isDeleted}, 1u) << t.path;
      continue;
    }
    EXPECT_EQ(uint64_t{l->record.size}, t.size) << t.path;
    if (t.state != "deleted") continue;
    const RecoveredItem made =
        RecoverLikeTheRun(engine, l->record, out_.File("file" + std::to_string(recovered++)));
    ASSERT_EQ(made.result, 0) << t.path;
    EXPECT_EQ(Sha256OfFile(made.path), t.sha256) << t.path << " cluster " << uint32_t{l->record.itemId};
  }
  EXPECT_GE(recovered, 8);

  // The item count is what the scan added; the scan's folders sit under the root.
  EXPECT_EQ(engine.GetItemCount(), listed.size());
  uint32_t files = 0;
  ASSERT_EQ(engine.CountSubtreeFiles(nullptr, 0, &files), 0);
  EXPECT_EQ(files, static_cast<uint32_t>(std::count_if(listed.begin(), listed.end(),
                                                       [](const Listed& l) { return !l.record.isFolder; })));
  RecordList untouched;
  EXPECT_EQ(engine.GetFolderItems(nullptr, 1, &untouched), winerr::kInvalidParameter);
  EXPECT_TRUE(untouched.empty());
}

// A deleted folder is recovered with its subtree, breadth first, each file byte-exact.
TEST_P(QuickFatImage, RecoversADeletedFolderTree) {
  const std::string image = GetParam();
  REQUIRE_FIXTURE(image);
  CFastFatRecovery engine;
  ASSERT_EQ(OpenFixture(engine, image), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  const Listed* old = FindListed(listed, "/OldStuff");
  ASSERT_NE(old, nullptr);
  // A root folder's children are filed under depth 1.
  const RecoveredItem made = RecoverLikeTheRun(engine, old->record, out_.File("restore"), 1);
  ASSERT_EQ(made.result, 0);
  const std::string dest = made.path;
  EXPECT_EQ(dest, out_.File("restore/OldStuff"));
  for (const TruthEntry& t : LoadTruth(image)) {
    if (t.isDir || t.path.rfind("/OldStuff/", 0) != 0) continue;
    const Listed* l = FindListed(listed, t.path);
    ASSERT_NE(l, nullptr) << t.path;
    const std::string relative = l->path.substr(std::strlen("/OldStuff"));
    EXPECT_EQ(Sha256OfFile(dest + relative), t.sha256) << t.path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, QuickFatImage,
                         ::testing::Values("fat12.img", "fat16.img", "fat32.img", "fat16_4k.img",
                                           "fat32_4k.img", "fat32_wincleared.img", "fat32_part.img"),
                         [](const auto& info) {
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

// The Sleuth Kit finds the same deleted files, and reads the same bytes for them.
TEST(QuickFatSleuthKit, SameDeletedEntriesAsFls) {
  REQUIRE_FIXTURE("fat16.img");
  if (RunCommand("command -v fls >/dev/null && command -v icat >/dev/null") != 0)
    GTEST_SKIP() << "SKIP: sleuthkit missing";
  ScopedDataHome home;
  ScratchDir out;
  for (const char* image : {"fat16.img", "fat32.img"}) {
    CFastFatRecovery engine;  // both scans share one scan folder and minute
    ASSERT_EQ(engine.OpenImage(FixturePath(image), 'I'), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    std::vector<Listed> listed;
    Walk(engine, nullptr, 0, "", &listed);
    std::string fls;
    ASSERT_EQ(RunCommand("fls -r -d -p '" + FixturePath(image) + "'", &fls), 0);
    std::istringstream lines(fls);
    std::string line;
    int compared = 0;
    while (std::getline(lines, line)) {
      if (line.rfind("r/r * ", 0) != 0) continue;
      const size_t tab = line.find('\t');
      const std::string inode = line.substr(6, line.find(':') - 6);
      std::string path = "/" + line.substr(tab + 1);
      // fls shows a deleted short name's lost first character as '_'.
      const size_t slash = path.rfind('/');
      const std::string base = path.substr(slash + 1);
      const Listed* match = nullptr;
      for (const Listed& l : listed) {
        const std::string name = RecordName(l.record);
        const bool sameBase = name == base || (base[0] == '_' && name[0] == '!' &&
                                               Utf8ToLower(base).substr(1) == name.substr(1));
        if (!l.record.isFolder && sameBase) match = &l;
      }
      ASSERT_NE(match, nullptr) << image << ": fls lists " << path;
      std::string bytes;
      ASSERT_EQ(RunCommand("icat '" + FixturePath(image) + "' " + inode, &bytes), 0);
      const RecoveredItem made = RecoverLikeTheRun(engine, match->record, out.File(std::string(image) + inode));
      ASSERT_EQ(made.result, 0);
      const std::vector<uint8_t> ours = ReadFileBytes(made.path);
      ++compared;
      // frag_b.bin's first cluster was reused: this engine follows the new owner's chain from
      // there, The Sleuth Kit reads on.
      if (base == "_rag_b.bin") continue;
      EXPECT_EQ(Sha256Hex(ours.data(), ours.size()), Sha256Hex(bytes.data(), bytes.size())) << path;
    }
    EXPECT_GE(compared, 8) << image;
    EXPECT_EQ(engine.GetItemCount(), listed.size()) << "records of the other scan mixed in";
  }
}

// Opens a copy of an image after `damage` changed its bytes.
class DamagedImage {
 public:
  explicit DamagedImage(const std::string& fixture) {
    path_ = CopyFixtureToTemp(fixture, dir_.path());
    bytes_ = ReadFileBytes(path_);
    std::memcpy(&bps_, &bytes_[11], 2);
    spc_ = bytes_[13];
    const uint32_t reserved = ReadLe16(&bytes_[14]);
    fat32_ = std::memcmp(&bytes_[82], "FAT32   ", 8) == 0;
    const uint32_t fatSize = fat32_ ? ReadLe32(&bytes_[36]) : ReadLe16(&bytes_[22]);
    fatStart_ = static_cast<uint64_t>(reserved) * bps_;
    rootStart_ = (reserved + bytes_[16] * static_cast<uint64_t>(fatSize)) * bps_;
    dataStart_ = rootStart_ + (fat32_ ? 0 : ReadLe16(&bytes_[17]) * 32ull);
  }
  void SetFat(uint32_t cluster, uint32_t value) {
    if (fat32_)
      WriteLe32(&bytes_[fatStart_ + cluster * 4ull], value);
    else
      WriteLe16(&bytes_[fatStart_ + cluster * 2ull], static_cast<uint16_t>(value));
  }
  uint64_t ClusterOffset(uint32_t c) const { return dataStart_ + (c - 2ull) * spc_ * bps_; }
  // Offset of the first directory entry, anywhere in the data area, whose 11-byte short name
  // is `name11` (for a deleted entry, its bytes after the first).
  uint64_t FindEntry(const char* name11, bool deleted) const {
    for (uint64_t off = rootStart_; off + 32 <= bytes_.size(); off += 32) {
      if (bytes_[off + 11] == 0x0F || (bytes_[off] == 0xE5) != deleted) continue;
      const size_t skip = deleted ? 1 : 0;
      if (std::memcmp(&bytes_[off + skip], name11 + skip, 11 - skip) == 0) return off;
    }
    ADD_FAILURE() << "no entry " << name11;
    return 0;
  }
  uint32_t EntryCluster(uint64_t off) const {
    return (fat32_ ? static_cast<uint32_t>(ReadLe16(&bytes_[off + 20])) << 16 : 0) | ReadLe16(&bytes_[off + 26]);
  }
  std::vector<uint8_t>& bytes() { return bytes_; }
  const std::string& Save() {
    WriteFileBytes(path_, bytes_);
    return path_;
  }
  void Truncate(uint64_t size) {
    bytes_.resize(size);
    Save();
  }

 private:
  ScratchDir dir_;
  std::string path_;
  std::vector<uint8_t> bytes_;
  uint16_t bps_ = 512;
  uint32_t spc_ = 1;
  bool fat32_ = false;
  uint64_t fatStart_ = 0, rootStart_ = 0, dataStart_ = 0;
};

// Scans and recovers everything a damaged image lists: nothing may crash or hang, every
// recovered file stays within its recorded size, the scan succeeds and the free extents end
// inside the volume. Returns what was listed.
std::vector<Listed> ScanAndRecoverAll(const std::string& image, const std::string& outDir) {
  CFastFatRecovery engine;
  std::vector<Listed> listed;
  EXPECT_EQ(engine.OpenImage(image, 'D'), 0) << image;
  EXPECT_EQ(engine.Scan(nullptr), 0);
  Walk(engine, nullptr, 0, "", &listed);
  int i = 0;
  for (const Listed& l : listed) {
    if (l.record.isFolder) continue;
    const RecoveredItem made = RecoverLikeTheRun(engine, l.record, outDir + "/r" + std::to_string(i++));
    EXPECT_LE(ReadFileBytes(made.path).size(), uint64_t{l.record.size});
  }
  uint64_t s = 0, len = 0, total = 0;
  bool ended = false;
  if (engine.BuildAllocationBitmap() == 0) {
    for (int guard = 0; guard < 1000000 && !ended; ++guard) {
      engine.GetNextFreeExtent(&s, &len);
      ended = len == 0;
      total += len;
      s += len;
    }
    EXPECT_TRUE(ended) << "the free extents never end";
    EXPECT_LE(total, ReadFileBytes(image).size() / 512);
  }
  return listed;
}

std::set<std::string> ListedPaths(const std::vector<Listed>& listed) {
  std::set<std::string> paths;
  for (const Listed& l : listed) EXPECT_TRUE(paths.insert(l.path).second) << l.path << " listed twice";
  return paths;
}

TEST(QuickFatDamage, LoopsCrossLinksAndBadNumbersEndTheWalk) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  ScratchDir out;
  const auto truth = LoadTruth("fat32.img");
  {
    // A folder's chain loops back to its own first cluster, which no end mark ends (its free
    // slots hold empty deleted entries): its deleted file is listed once.
    DamagedImage d("fat32.img");
    const uint32_t music = d.EntryCluster(d.FindEntry("MUSIC      ", false));
    d.SetFat(music, music);
    const uint64_t musicAt = d.ClusterOffset(music);
    for (uint64_t at = musicAt; at < musicAt + 512; at += 32)
      if (d.bytes()[at] == 0) d.bytes()[at] = 0xE5;
    const std::vector<Listed> listed = ScanAndRecoverAll(d.Save(), out.path());
    ListedPaths(listed);
    EXPECT_NE(FindListed(listed, "/Music/deleted_song.wav"), nullptr);
  }
  {
    // The deleted folder's ".." points at the folder itself: its files are still listed under
    // it, at its depth.
    DamagedImage d("fat32.img");
    const uint64_t old = d.FindEntry("?LDSTUFF   ", true);
    const uint32_t oldCluster = d.EntryCluster(old);
    const uint64_t dir = d.ClusterOffset(oldCluster);
    WriteLe16(&d.bytes()[dir + 32 + 26], static_cast<uint16_t>(oldCluster));
    WriteLe16(&d.bytes()[dir + 32 + 20], static_cast<uint16_t>(oldCluster >> 16));
    const std::vector<Listed> listed = ScanAndRecoverAll(d.Save(), out.path());
    ListedPaths(listed);
    for (const char* path : {"/OldStuff/letter.txt", "/OldStuff/picture.png"})
      EXPECT_NE(FindListed(listed, path), nullptr) << path;
  }
  {
    // A deleted file that claims 4 GiB, one whose first cluster lies outside the data area,
    // and a sub-directory whose chain leaves the volume: the rest is listed as before.
    DamagedImage d("fat32.img");
    const uint64_t removed = d.FindEntry("?EMOVED ZIP", true);
    WriteLe32(&d.bytes()[removed + 28], 0xFFFFFFFF);
    const uint64_t tiny = d.FindEntry("?INY_D~1TXT", true);
    WriteLe16(&d.bytes()[tiny + 20], 0xFFFF);
    const uint64_t docs = d.FindEntry("DOCUME~1   ", false);
    d.SetFat(d.EntryCluster(docs), 0x0FFFFFF0);
    const std::vector<Listed> listed = ScanAndRecoverAll(d.Save(), out.path());
    const std::set<std::string> paths = ListedPaths(listed);
    EXPECT_NE(FindListed(listed, "/removed.zip"), nullptr);
    for (const TruthEntry& t : truth) {
      if (t.state != "deleted" || t.path.rfind("/Documents", 0) == 0 || t.path.find("tiny") != std::string::npos)
        continue;
      EXPECT_NE(FindListed(listed, t.path), nullptr) << t.path;
    }
  }
  {
    // The image ends inside the FAT: the window comes back short.
    DamagedImage d("fat16.img");
    d.Truncate(4096 + 1024);
    // Its folders lie past the end: nothing is listed, and nothing invented.
    EXPECT_TRUE(ScanAndRecoverAll(d.Save(), out.path()).empty());
  }
}

TEST(QuickFatDamage, ChainThatEndsEarlyIsReportedNotFilled) {
  REQUIRE_FIXTURE("fat32.img");
  // The deleted zip's clusters are free; occupying one of them ends the free run there, and so
  // does a FAT value outside the data area.
  struct Case {
    const char* what;
    uint32_t clusterAfterFirst;  // 0: the first cluster's own entry
    uint32_t value;
  } cases[] = {{"end mark on the second cluster", 1, 0x0FFFFFFF},
               {"number outside the data area", 0, 0x0FFFFFF0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedDataHome home;
    ScratchDir out;
    DamagedImage d("fat32.img");
    const uint64_t removed = d.FindEntry("?EMOVED ZIP", true);
    d.SetFat(d.EntryCluster(removed) + c.clusterAfterFirst, c.value);
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(d.Save(), 'D'), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    std::vector<Listed> listed;
    Walk(engine, nullptr, 0, "", &listed);
    const Listed* zip = FindListed(listed, "/removed.zip");
    ASSERT_NE(zip, nullptr);
    const RecoveredItem made = RecoverLikeTheRun(engine, zip->record, out.path());
    EXPECT_EQ(made.result, winerr::kFileCorrupt);
    EXPECT_EQ(ReadFileBytes(made.path).size(), size_t{zip->record.clusterBytes});  // what could be read stays
  }
}

struct RecoverLog {
  std::vector<std::pair<int32_t, uint32_t>> reports;  // percent, error
  int32_t answer = 0;
};

int32_t LogRecover(void* context, int32_t percent, int32_t, uint32_t error, const char*) {
  auto* log = static_cast<RecoverLog*>(context);
  log->reports.push_back({percent, error});
  return log->answer;
}

TEST(QuickFatRecover, FullTargetUniqueNamesAndStop) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  ScratchDir out;
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("fat32.img"), 'I'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  const Listed* photo = FindListed(listed, "/Photos/Удалённое фото.jpg");
  ASSERT_NE(photo, nullptr);

  // A full disk ends the file at once with 112, reported once with percent 100, and leaves
  // no part of it behind.
  RecoverLog log;
  engine.SetProgressCallback(nullptr, LogRecover, &log, 100);
  const std::string name = RecordName(photo->record);
  {
    FileSizeLimit limit(1);
    EXPECT_EQ(RecoverLikeTheRun(engine, photo->record, out.File("full")).result, winerr::kDiskFull);
  }
  EXPECT_FALSE(std::filesystem::exists(out.File("full/" + name)));
  ASSERT_EQ(log.reports.size(), 1u);
  EXPECT_EQ(log.reports[0], std::make_pair(100, static_cast<uint32_t>(winerr::kDiskFull)));

  // A file of the name already there, older and longer, stays whole; the recovered one gets
  // "(1)" beside it.
  const std::string older = out.File(name);
  WriteFileBytes(older, std::vector<uint8_t>(photo->record.size * 2, 0xAB));
  log.reports.clear();
  const RecoveredItem made = RecoverLikeTheRun(engine, photo->record, out.path());
  ASSERT_EQ(made.result, 0);
  EXPECT_EQ(made.path, out.File(NumberedFileName(name, 1)));
  EXPECT_EQ(ReadFileBytes(made.path).size(), uint64_t{photo->record.size});
  EXPECT_EQ(ReadFileBytes(older), std::vector<uint8_t>(photo->record.size * 2, 0xAB));
  ASSERT_FALSE(log.reports.empty());
  EXPECT_EQ(log.reports.back().first, 100);

  // The user's stop ends the file with the callback's answer.
  log.answer = CancelCode;
  EXPECT_EQ(RecoverLikeTheRun(engine, photo->record, out.File("stopped")).result, CancelCode);
  log.answer = 0;

  // A folder recovered twice into one target: the second copy is a folder of its own with a
  // "(n)" name, and none of the first copy is touched.
  const Listed* old = FindListed(listed, "/OldStuff");
  ASSERT_NE(old, nullptr);
  const std::string target = out.File("twice");
  const RecoveredItem first = RecoverLikeTheRun(engine, old->record, target, 1);
  const RecoveredItem second = RecoverLikeTheRun(engine, old->record, target, 1);
  ASSERT_EQ(first.result, 0);
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.path, target + "/OldStuff(1)");
  EXPECT_FALSE(std::filesystem::exists(first.path + "/!etter(1).txt"));
  EXPECT_EQ(Sha256OfFile(first.path + "/!etter.txt"), Sha256OfFile(second.path + "/!etter.txt"));
  EXPECT_EQ(Sha256OfFile(first.path + "/Inner/!eep.pdf"), Sha256OfFile(second.path + "/Inner/!eep.pdf"));
}

int32_t StopScan(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
  return CancelCode;
}

TEST(QuickFatScan, StopKeepsWhatWasStoredAndReopens) {
  REQUIRE_FIXTURE("fat16.img");
  ScopedDataHome home;
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("fat16.img"), 'I'), 0);
  engine.SetProgressCallback(StopScan, nullptr, nullptr, 100);
  EXPECT_EQ(engine.Scan(nullptr), CancelCode);
  const uint64_t stored = engine.GetItemCount();
  EXPECT_GT(stored, 0u);  // the walk ran: the first answer does not stop it
}

TEST(QuickFatPreview, PictureToFileOthersToTheBuffer) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("fat32.img"), 'I'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  const std::vector<TruthEntry> truth = LoadTruth("fat32.img");
  const Listed* photo = FindListed(listed, "/Photos/Удалённое фото.jpg");
  ASSERT_NE(photo, nullptr);
  std::string path;
  uint32_t length = 0;
  ASSERT_EQ(engine.Preview(&photo->record, &path, nullptr, &length, nullptr, nullptr), 0);
  EXPECT_EQ(path.substr(path.size() - 16), "/ScanLog/tmp.jpg");
  EXPECT_EQ(Sha256OfFile(path), FindTruth(truth, "/Photos/Удалённое фото.jpg")->sha256);
  EXPECT_EQ(length, 0u);

  // A record without a listed extension goes to the buffer, at most the given length.
  FoundFileRecord raw = photo->record;
  SetRecordName(&raw, "noext");
  std::vector<uint8_t> buffer(1000, 0);
  length = 1000;
  path.clear();
  ASSERT_EQ(engine.Preview(&raw, &path, buffer.data(), &length, nullptr, nullptr), 0);
  EXPECT_EQ(length, 1000u);
  EXPECT_TRUE(path.empty());
  const std::vector<uint8_t> whole = ReadFileBytes(FixturePath("fat32.img"));
  EXPECT_EQ(buffer[0], 0xFF);  // a JPEG starts FF D8
  EXPECT_EQ(buffer[1], 0xD8);
}

// The free extents add up to the clusters that the FAT marks free.
TEST(QuickFatFreeSpace, ExtentsCoverTheFreeClusters) {
  for (const char* image : {"fat16.img", "fat32.img", "fat12.img"}) {
    REQUIRE_FIXTURE(image);
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(FixturePath(image), 'I'), 0);
    ASSERT_EQ(engine.BuildAllocationBitmap(), 0);
    const FatLayout& layout = engine.layout();
    uint64_t freeClusters = 0;
    for (uint32_t c = 2; c <= layout.clusterCount + 1; ++c) {
      uint32_t v = 0;
      ASSERT_EQ(engine.ReadFatEntry(c, &v), 0);
      if ((v & 0x0FFFFFFF) == 0) ++freeClusters;
    }
    uint64_t s = 0, len = 0, total = 0, extents = 0;
    ASSERT_EQ(engine.GetNextFreeExtent(&s, &len), 1);
    EXPECT_GE(s, layout.dataStartSector);
    while (len != 0 && extents < 1000000) {
      total += len;
      ++extents;
      s += len;
      engine.GetNextFreeExtent(&s, &len);
    }
    EXPECT_EQ(total, freeClusters * layout.sectorsPerCluster) << image;
    s = layout.totalSectors + 5;
    engine.GetNextFreeExtent(&s, &len);
    EXPECT_EQ(len, 0u);
    s = 1;  // inside the reserved area
    engine.GetNextFreeExtent(&s, &len);
    EXPECT_EQ(s, 1u);
    EXPECT_EQ(len, 0u);
  }
}

// A stored record is untrusted: a cluster size past 100 MiB is refused before anything is read
// or written, for a recovery and for a preview.
TEST(QuickFatDamage, RecordWithAClusterPastTheCapIsRefused) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  ScratchDir out;
  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("fat32.img"), 'I'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  const auto file = std::find_if(listed.begin(), listed.end(), [](const Listed& l) {
    return !l.record.isFolder && l.record.size > 0;
  });
  ASSERT_NE(file, listed.end());
  FoundFileRecord r = file->record;
  r.clusterBytes = 0x6400000 + 512;
  SetRecordName(&r, "noext");
  EXPECT_EQ(RecoverLikeTheRun(engine, r, out.path()).result, winerr::kWriteFault);
  EXPECT_FALSE(std::filesystem::exists(out.File("noext")));
  std::vector<uint8_t> buffer(1000, 0);
  uint32_t length = 1000;
  std::string path;
  EXPECT_EQ(engine.Preview(&r, &path, buffer.data(), &length, nullptr, nullptr), winerr::kWriteFault);
}

// A folder's chain that never loops still ends at 65536 entries (2 MiB): a deleted file in the
// last cluster of that reach is listed, one in the cluster after it is not.
TEST(QuickFatDamage, FolderChainLongerThanAFolderCanBeEndsAtItsCap) {
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = dir.File("long_root.img");
  ASSERT_EQ(RunCommand("mkfs.fat -F 32 -s 1 -S 512 -C " + image + " 40000 >/dev/null 2>&1"), 0);
  FatLayout layout;
  {
    CFastFatRecovery probe;
    ASSERT_EQ(probe.OpenImage(image, 'I'), 0);
    layout = probe.layout();
  }
  ASSERT_EQ(layout.kind, FatKind::kFat32);
  ASSERT_EQ(layout.sectorsPerCluster, 1u);
  constexpr uint32_t kCapClusters = 65536 * 32 / 512;
  const uint32_t root = layout.rootCluster;
  const uint32_t last = root + kCapClusters;  // one cluster past the cap
  ASSERT_LT(last + 1, layout.clusterCount);
  // The root runs through consecutive clusters; every entry in them is a live file (not listed).
  std::vector<uint8_t> fat(static_cast<size_t>(last + 1) * 4, 0);
  for (uint32_t c = root; c <= last; ++c) WriteLe32(fat.data() + c * 4, c == last ? 0x0FFFFFFF : c + 1);
  WriteLe32(fat.data(), 0x0FFFFFF8);
  WriteLe32(fat.data() + 4, 0x0FFFFFFF);
  for (uint32_t f = 0; f < layout.numberOfFats; ++f)
    PatchFile(image, (layout.reservedSectors + uint64_t{f} * layout.fatSectors) * 512, fat);
  auto entry = [](const char* name11, bool deleted) {
    std::vector<uint8_t> e(32, 0);
    std::memcpy(e.data(), name11, 11);
    if (deleted) e[0] = 0xE5;
    e[11] = 0x20;
    WriteLe16(e.data() + 26, 3000);  // a free cluster far from the root's
    WriteLe32(e.data() + 28, 100);
    return e;
  };
  std::vector<uint8_t> clusters;
  clusters.reserve(static_cast<size_t>(kCapClusters + 1) * 512);
  for (uint32_t n = 0; n <= kCapClusters; ++n)
    for (int i = 0; i < 16; ++i) {
      const bool marker = i == 0 && (n == kCapClusters - 1 || n == kCapClusters);
      const std::vector<uint8_t> e =
          marker ? entry(n == kCapClusters ? "xEYOND  TXT" : "xNSIDE  TXT", true) : entry("FILLER  TXT", false);
      clusters.insert(clusters.end(), e.begin(), e.end());
    }
  PatchFile(image, (layout.dataStartSector + uint64_t{root - 2}) * 512, clusters);

  CFastFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 'I'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  std::set<std::string> names;
  for (const Listed& l : listed) names.insert(RecordName(l.record));
  EXPECT_EQ(names.count("!nside.txt"), 1u);
  EXPECT_EQ(names.count("!eyond.txt"), 0u);
}

// Free extents never reach past the last cluster, nor past the end of what can be read: a
// volume whose cluster count is no multiple of 8 with sectors after its file system, and the same
// volume cut short (a truncated image).
TEST(QuickFatFreeSpace, ExtentsStopAtTheLastClusterAndTheSourcesEnd) {
  ScratchDir dir;
  const std::string image = dir.File("odd.img");
  // 9001 KiB: 4477 clusters of 4 sectors, and 18 sectors after the file system's last one.
  ASSERT_EQ(RunCommand("mkfs.fat -F 16 -C " + image + " 9001 >/dev/null 2>&1"), 0);
  const std::string cut = dir.File("cut.img");
  ASSERT_EQ(RunCommand("cp " + image + " " + cut + " && truncate -s " + std::to_string(17000 * 512) +
                       " " + cut),
            0);
  struct Case {
    const std::string* path;
    uint64_t readableSectors;
  };
  for (const Case& c : {Case{&image, 18002}, Case{&cut, 17000}}) {
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(*c.path, 'I'), 0) << *c.path;
    ASSERT_EQ(engine.BuildAllocationBitmap(), 0);
    const FatLayout& layout = engine.layout();
    ASSERT_NE(layout.clusterCount % 8, 0u);
    const uint64_t clustersEnd =
        layout.dataStartSector + static_cast<uint64_t>(layout.clusterCount) * layout.sectorsPerCluster;
    ASSERT_LT(clustersEnd, 18002u);
    const uint64_t end = std::min(clustersEnd, c.readableSectors);
    uint64_t s = 0, len = 0, last = 0, extents = 0;
    engine.GetNextFreeExtent(&s, &len);
    while (len != 0 && extents++ < 100000) {
      last = s + len;
      s += len;
      engine.GetNextFreeExtent(&s, &len);
    }
    EXPECT_EQ(last, end) << *c.path;  // the volume is nearly empty: its last clusters are free
  }
}

}  // namespace

namespace {

// The first sectors of the listed files are read after the directories, in the order of the
// disk: a file whose content contradicts its extension still gets its check.
TEST(QuickFatScan, ContentChecksOfFilesWhoseFirstSectorWasOverwritten) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  const char* const broken[] = {"/OldStuff/Inner/deep.pdf", "/Music/deleted_song.wav"};
  const char* const intact[] = {"/OldStuff/letter.txt", "/Documents/Work/Reports/2023/old_report.txt"};
  // A deleted picture whose first sector is no picture any more is still listed by the engine,
  // but its record is left out of folder lists and type queries: a user would only get a file
  // that does not open. A document with a failed check stays in both.
  const char* const picture = "/OldStuff/picture.png";
  uint64_t itemCount = 0;
  RecordList typed;
  auto scan = [&](std::vector<Listed>* listed) {
    CFastFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 'I'), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    Walk(engine, nullptr, 0, "", listed);
    itemCount = engine.GetItemCount();
    typed.clear();
    engine.GetItemsByType(".png.pdf", &typed);
  };
  std::vector<Listed> before;
  scan(&before);
  const uint64_t itemsBefore = itemCount;
  // The type list shows a deleted short name ("!icture.png"): names without their first letter.
  const auto typedNames = [&] {
    std::set<std::string> names;
    for (const FoundFileRecord& r : typed) names.insert(RecordName(r).substr(1));
    return names;
  };
  EXPECT_EQ(typedNames().count("icture.png"), 1u);
  const Listed* shownPicture = FindListed(before, picture);
  ASSERT_NE(shownPicture, nullptr);
  const FoundFileRecord pictureRecord = shownPicture->record;
  for (const char* path : broken) {
    const Listed* l = FindListed(before, path);
    ASSERT_NE(l, nullptr) << path;
    EXPECT_EQ(l->record.contentCheck, 1u) << path;
    const uint64_t sector = l->record.partitionStartSector + l->record.dataStartSector +
                            static_cast<uint64_t>(l->record.itemId - 2) * (l->record.clusterBytes / 512);
    PatchFile(image, sector * 512, std::vector<uint8_t>(16, 'X'));
  }
  const uint64_t pictureSector = pictureRecord.partitionStartSector + pictureRecord.dataStartSector +
                                 static_cast<uint64_t>(pictureRecord.itemId - 2) * (pictureRecord.clusterBytes / 512);
  PatchFile(image, pictureSector * 512, std::vector<uint8_t>(16, 'X'));
  std::vector<Listed> after;
  scan(&after);
  EXPECT_EQ(itemCount, itemsBefore);  // the engine wrote the picture's record all the same
  EXPECT_EQ(FindListed(after, picture), nullptr);
  EXPECT_EQ(typedNames().count("icture.png"), 0u);
  EXPECT_EQ(typedNames().count("eep.pdf"), 1u);
  for (const char* path : broken) {
    const Listed* l = FindListed(after, path);
    ASSERT_NE(l, nullptr) << path;
    EXPECT_EQ(l->record.contentCheck, 0u) << path;
  }
  for (const char* path : intact) {
    const Listed* l = FindListed(after, path);
    ASSERT_NE(l, nullptr) << path;
    EXPECT_EQ(l->record.contentCheck, 1u) << path;
  }
}

}  // namespace
