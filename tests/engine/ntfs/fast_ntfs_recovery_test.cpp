// The quick NTFS engine on real volumes made by mkntfs and libntfs-3g: what it lists is
// compared with the images' ground truth and with The Sleuth Kit, and what it recovers with the
// bytes that were written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/structures/byte_order.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/structures/ntfs_structures.h"
#include "fixture_images.h"
#include "platform/data_folder.h"
#include "platform/disk_registry.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

// The record is held by value, so a listing stays usable after the RecordList it was read from is
// gone. Entries directly under the root get depth 1, their children 2, and so on.
struct Listed {
  FoundFileRecord record;
  uint32_t depth;  // the depth to ask a folder's children with
};

// Every record of the engine's tree by its full path ("/a/b").
std::map<std::string, Listed> ListTree(IFileRecoveryParse* engine) {
  std::map<std::string, Listed> out;
  struct Pending {
    std::string path;
    const FoundFileRecord* record;
    uint32_t depth;
  };
  // Breadth-first walk in which the queue grows while it is read. The seed entry is the root: an
  // empty path, a null record and depth 0, so its children get paths such as "/a".
  std::vector<Pending> queue{{"", nullptr, 0}};
  std::vector<FoundFileRecord> keep;
  // Queue entries point into keep, because children dies with each pass. A reallocation of keep
  // would leave those pointers dangling, hence the room reserved up front and the loop's stop once
  // 4000 folders are queued.
  keep.reserve(4096);
  for (size_t i = 0; i < queue.size() && queue.size() < 4000; ++i) {
    RecordList children;
    // Copied rather than referenced, because the push_back below may reallocate the queue while
    // this entry is still being used.
    Pending p = queue[i];
    EXPECT_EQ(engine->GetFolderItems(p.record, p.depth, &children), 0);
    for (const FoundFileRecord& child : children) {
      const std::string path = p.path + "/" + RecordName(child);
      // Two children with the same full path would share one entry and the later would win, so the
      // size of the map equals the number of records only while paths are unique.
      out[path] = {child, p.depth + 1};
      if (child.isFolder) {
        keep.push_back(child);
        queue.push_back({path, &keep.back(), p.depth + 1});
      }
    }
  }
  return out;
}

// Lists deleted entries recursively with full paths. The result is empty when fls fails, so
// callers also demand a minimum count; otherwise a loop over nothing would pass.
std::vector<std::string> SleuthKitDeleted(const std::string& image) {
  std::vector<std::string> paths;
  std::string out;
  if (RunCommand("fls -r -d -p '" + image + "' 2>/dev/null", &out) != 0) return paths;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // fls prints the entry type and metadata address before the tab and the path after it. The
    // slash put in front makes the path match the keys of ListTree.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string path = "/" + line.substr(tab + 1);
    // Records without any name (mkntfs reserves 16 to 23) are TSK's orphans, not files.
    if (path.rfind("/$OrphanFiles/", 0) == 0) continue;
    paths.push_back(path);
  }
  return paths;
}

// Opens, scans and lists an image in the constructor, so a test starts with a finished tree. The
// checks there are EXPECT because ASSERT cannot be used in a constructor: after a failure the test
// body still runs, with whatever tree was built.
class ScanFixture {
 public:
  explicit ScanFixture(const std::string& image) : image_(image) {
    EXPECT_EQ(engine_.OpenImage(image, 'Z'), 0);
    EXPECT_EQ(engine_.Scan(nullptr), 0);
    tree_ = ListTree(&engine_);
  }
  CFastNtfsRecovery& engine() { return engine_; }
  const std::map<std::string, Listed>& tree() const { return tree_; }
  // The pointer leads into tree_, which does not change after construction, so it is valid as long
  // as the fixture lives. A path that is not listed gives null, which tests use to check for
  // absence.
  const FoundFileRecord* Find(const std::string& path) const {
    auto it = tree_.find(path);
    return it == tree_.end() ? nullptr : &it->second.record;
  }

 private:
  // Declared before engine_, so the data home is set up before the engine exists and torn down
  // after the engine is destroyed.
  ScopedDataHome home_;
  std::string image_;
  CFastNtfsRecovery engine_;
  std::map<std::string, Listed> tree_;
};

class QuickNtfsImage : public ::testing::TestWithParam<const char*> {};

TEST_P(QuickNtfsImage, ListsWhatTheTruthAndTheSleuthKitCallDeleted) {
  REQUIRE_FIXTURE(GetParam());
  ScanFixture scan(FixturePath(GetParam()));
  const auto truth = LoadTruth(GetParam());
  int deletedFiles = 0;
  for (const TruthEntry& e : truth) {
    SCOPED_TRACE(e.path);
    const FoundFileRecord* r = scan.Find(e.path);
    // Only live files must be absent. Live folders fall through to the next check and are skipped
    // there, since they may be listed as the way to something deleted.
    if (e.state == "live" && !e.isDir) {
      EXPECT_EQ(r, nullptr) << "a live file is listed";
      continue;
    }
    if (e.state != "deleted") continue;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->isFolder != 0, e.isDir);
    if (!e.isDir) {
      ++deletedFiles;
      EXPECT_EQ(r->size, e.size);
      EXPECT_EQ(r->engineKind, kEngineQuickNtfs);
      EXPECT_EQ(r->driveLetter, 'Z');
    }
  }
  // Guards against a truth file that loads empty or short, with which the loop above would check
  // little and still pass.
  EXPECT_EQ(deletedFiles, 8);
  if (RunCommand("command -v fls >/dev/null 2>&1") == 0) {
    const auto listed = SleuthKitDeleted(FixturePath(GetParam()));
    EXPECT_GE(listed.size(), 10u);
    for (const std::string& path : listed) EXPECT_NE(scan.Find(path), nullptr) << path;
  }
  // Live folders on the way are listed as folders; system records never.
  ASSERT_NE(scan.Find("/Documents/Work/Reports/2023"), nullptr);
  EXPECT_EQ(scan.Find("/$MFT"), nullptr);
  // The engine's own count has to agree with what the walk from the root reaches, so a record that
  // is counted but hangs under no folder fails here.
  EXPECT_EQ(scan.engine().GetItemCount(), scan.tree().size());
}

TEST_P(QuickNtfsImage, RecoversEveryDeletedFileByteExact) {
  REQUIRE_FIXTURE(GetParam());
  ScanFixture scan(FixturePath(GetParam()));
  ScratchDir out;
  for (const TruthEntry& e : LoadTruth(GetParam())) {
    if (e.state != "deleted" || e.isDir) continue;
    SCOPED_TRACE(e.path);
    const FoundFileRecord* r = scan.Find(e.path);
    ASSERT_NE(r, nullptr);
    // Each file goes into a folder named after its record id, so files with equal names in
    // different folders cannot collide in the output.
    const RecoveredItem made = RecoverLikeTheRun(scan.engine(), *r, out.File("single/" + std::to_string(r->itemId)));
    ASSERT_EQ(made.result, 0);
    EXPECT_EQ(Sha256OfFile(made.path), e.sha256);
  }
  // The deleted folder with its subtree, breadth first into the destination.
  const auto& old = scan.tree().at("/OldStuff");
  // A folder needs the depth its children are asked with, which is why the whole Listed entry is
  // fetched here instead of the bare record from Find.
  const RecoveredItem tree = RecoverLikeTheRun(scan.engine(), old.record, out.File("tree"), old.depth);
  ASSERT_EQ(tree.result, 0);
  EXPECT_EQ(tree.path, out.File("tree/OldStuff"));
  const auto truth = LoadTruth(GetParam());
  for (const char* path : {"/OldStuff/letter.txt", "/OldStuff/picture.png", "/OldStuff/Inner/deep.pdf"}) {
    const TruthEntry* e = FindTruth(truth, path);
    ASSERT_NE(e, nullptr);
    // The path starts with a slash and is appended to the destination, as in "tree" +
    // "/OldStuff/Inner/deep.pdf", so this also checks that the folder structure was rebuilt.
    EXPECT_EQ(Sha256OfFile(out.File("tree") + path), e->sha256) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, QuickNtfsImage,
                         ::testing::Values("ntfs.img", "ntfs_4k.img", "ntfs_c512.img", "ntfs_c64k.img"),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so the
                           // extension is cut off: "ntfs_4k.img" becomes "ntfs_4k".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });


// The buffer starts zeroed and the read is not checked, so bytes past the end of the file come
// back as zeros.
std::vector<uint8_t> ReadAt(const std::string& path, uint64_t offset, size_t size) {
  std::ifstream f(path, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(offset));
  std::vector<uint8_t> bytes(size);
  f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
  return bytes;
}

// A linear congruential generator, so the same seed gives the same bytes in every run. Bits 16 to
// 23 are taken because the lowest bits of such a generator repeat quickly. Seed 1 steps to
// 1103527590, whose first byte is 198.
std::vector<uint8_t> PseudoRandomBytes(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    seed = seed * 1103515245u + 12345u;
    bytes[i] = static_cast<uint8_t>(seed >> 16);
  }
  return bytes;
}

std::string PopulateTool() {
  return (std::filesystem::path(FixtureDir()) / ".." / "tests" / "fixtures" / "ntfs_populate").string();
}

// A volume of our own whose deleted files have the shapes the shared images keep live: a file
// fragmented over the holes of a full volume and a sparse file; and some 700 deleted files.
class OwnNtfsImage : public ::testing::Test {
 protected:
  // A skip or a failed ASSERT in SetUp keeps the test body from running, so the tests can rely on
  // a finished image.
  void SetUp() override {
    if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
    if (!std::filesystem::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
    image_ = dir_.File("own.img");
    // 16 MiB in 4 KiB clusters makes 4096 clusters, few enough for the script below to use up most
    // of them. The target is a plain file and not a block device, so mkntfs needs -F.
    ASSERT_EQ(RunCommand("truncate -s 16M '" + image_ + "' && mkntfs -F -Q -q -s 512 -c 4096 '" +
                         image_ + "' >/dev/null 2>&1"), 0);
    frag_ = PseudoRandomBytes(1500000, 1);
    part_ = PseudoRandomBytes(10000, 3);
    WriteFileBytes(dir_.File("frag.bin"), frag_);
    WriteFileBytes(dir_.File("part.bin"), part_);
    // 8192 bytes are exactly two clusters, so each small file that is removed leaves a hole of two
    // clusters.
    WriteFileBytes(dir_.File("small.bin"), PseudoRandomBytes(8192, 4));
    std::ofstream script(dir_.File("script"));
    script << "mkdir\t/Fill\nmkdir\t/Keep\n";
    // Fill the volume, then free every other file: the big file has to use the holes.
    for (int i = 0; i < 1490; ++i) script << "write\t/Fill/f" << i << "\t" << dir_.File("small.bin") << "\n";
    // Removes the 745 files with even numbers. Their live neighbours with odd numbers keep the
    // holes apart, while frag.bin needs 367 clusters.
    for (int i = 0; i < 1490; i += 2) script << "rm\t/Fill/f" << i << "\n";
    script << "write\t/Keep/frag.bin\t" << dir_.File("frag.bin") << "\n";
    // A 3 MiB file with 10000 bytes written at 1048676, which is 1 MiB plus 100. The data
    // therefore starts inside cluster 256 of the file and ends inside cluster 258, with holes on
    // both sides.
    script << "sparse\t/Keep/holes.bin\t3145728\t1048676\t" << dir_.File("part.bin") << "\n";
    // Both files are removed last, so no later write of the script can take over their clusters or
    // records.
    script << "rm\t/Keep/frag.bin\nrm\t/Keep/holes.bin\n";
    // Closing flushes the script to disk before the tool reads it.
    script.close();
    ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image_ + "' '" + dir_.File("script") + "'"), 0);
  }

  ScratchDir dir_;
  std::string image_;
  std::vector<uint8_t> frag_, part_;
};

TEST_F(OwnNtfsImage, FragmentedAndSparseDeletedFilesComeBackWhole) {
  ScanFixture scan(image_);
  const FoundFileRecord* frag = scan.Find("/Keep/frag.bin");
  const FoundFileRecord* holes = scan.Find("/Keep/holes.bin");
  ASSERT_NE(frag, nullptr);
  ASSERT_NE(holes, nullptr);
  EXPECT_EQ(frag->size, frag_.size());
  EXPECT_EQ(holes->size, 3145728u);
  NtfsFileInfo info;
  std::vector<uint8_t> record;
  // Reads the raw record again to count its runs. Without this check the test could pass on a file
  // that happened to be stored in one piece.
  ASSERT_EQ(scan.engine().volume().ReadRecord(frag->itemId, &record), 0);
  ASSERT_TRUE(scan.engine().volume().ParseFile(frag->itemId, record.data(), record.size(), &info));
  EXPECT_GE(info.runs.size(), 3u) << "the file is not fragmented";
  // Even numbers were removed and must be listed; odd ones are still live and must not be.
  EXPECT_EQ(scan.tree().count("/Fill/f0"), 1u);
  EXPECT_EQ(scan.tree().count("/Fill/f1"), 0u);

  ScratchDir out;
  const RecoveredItem fragFile = RecoverLikeTheRun(scan.engine(), *frag, out.File("frag"));
  const RecoveredItem holesFile = RecoverLikeTheRun(scan.engine(), *holes, out.File("holes"));
  ASSERT_EQ(fragFile.result, 0);
  ASSERT_EQ(holesFile.result, 0);
  EXPECT_TRUE(ReadFileBytes(fragFile.path) == frag_);
  // Holes have no clusters on disk and must come back as zeros, so the expected content is all
  // zeros with the written part laid over it.
  std::vector<uint8_t> expected(3145728, 0);
  std::copy(part_.begin(), part_.end(), expected.begin() + 1048676);
  EXPECT_TRUE(ReadFileBytes(holesFile.path) == expected);

  if (RunCommand("command -v fls >/dev/null 2>&1") == 0) {
    const auto listed = SleuthKitDeleted(image_);
    // 745 small files plus frag.bin and holes.bin make 747.
    EXPECT_GE(listed.size(), 747u);
    for (const std::string& path : listed) EXPECT_NE(scan.Find(path), nullptr) << path;
  }
}

TEST(QuickNtfsEdges, ReusedRecordIsNotRecoveredAsTheOldFile) {
  REQUIRE_FIXTURE("ntfs.img");
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("ntfs.img", dir.path());
  // The scan runs on the untouched copy. The changes come afterwards, so the engine holds a record
  // that no longer matches the disk, and recovery has to notice it.
  ScanFixture scan(image);
  const FoundFileRecord* r = scan.Find("/removed.zip");
  ASSERT_NE(r, nullptr);
  const uint64_t at = r->entrySector * 512;
  const std::vector<uint8_t> original = ReadAt(image, at, 1024);
  // The $FILE_NAME's name (UTF-16) and, 0x3A bytes before it, its creation time.
  const std::vector<uint8_t> utf16 = {'r', 0, 'e', 0, 'm', 0, 'o', 0, 'v', 0, 'e', 0, 'd', 0};
  const auto name = std::search(original.begin(), original.end(), utf16.begin(), utf16.end());
  ASSERT_NE(name, original.end());
  const size_t nameAt = static_cast<size_t>(name - original.begin());
  // In a $FILE_NAME the creation time lies at 0x08 and the name at 0x42, which gives the distance
  // 0x3A. The check keeps the unsigned subtraction below from wrapping.
  ASSERT_GE(nameAt, 0x3Au);
  // Each case changes one field by which a record can be told from its earlier use: the flags at
  // 0x16, the sequence number at 0x10, the name or the creation time.
  struct Case {
    const char* what;
    size_t offset;  // within the record
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"in use again", 0x16, {kNtfsFlagInUse, 0}},
      {"freed again with a new sequence number", 0x10, {static_cast<uint8_t>(original[0x10] + 1), original[0x11]}},
      {"another file's name under the same sequence number", nameAt, {'x', 0}},
      {"another creation time under the same sequence number", nameAt - 0x3A,
       {static_cast<uint8_t>(original[nameAt - 0x3A] ^ 0x10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restores the whole record first, so that each case tests its own change alone.
    PatchFile(image, at, original);
    PatchFile(image, at + c.offset, c.bytes);
    const std::string folder = dir.File(std::string("out/") + c.what);
    EXPECT_EQ(RecoverLikeTheRun(scan.engine(), *r, folder).result, winerr::kFileNotFound);
    EXPECT_FALSE(std::filesystem::exists(folder + "/removed.zip"));
  }
  PatchFile(image, at, original);
  // The counterpart to the cases: with the original bytes back the same recovery succeeds, so the
  // refusals came from the changes.
  EXPECT_EQ(RecoverLikeTheRun(scan.engine(), *r, dir.File("out/intact")).result, 0);
}

TEST(QuickNtfsEdges, UnreadableFolderBecomesALostFolderAndTheScanGoesOn) {
  REQUIRE_FIXTURE("ntfs.img");
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("ntfs.img", dir.path());
  uint64_t musicSector = 0;
  uint32_t music = 0;
  {
    ScanFixture scan(image);
    const FoundFileRecord* m = scan.Find("/Music");
    ASSERT_NE(m, nullptr);
    musicSector = m->entrySector;
    music = m->itemId;
  }
  // Overwrites the "FILE" signature at the start of the record, so the folder's own name and
  // parent can no longer be read.
  PatchFile(image, musicSector * 512, {'X', 'X', 'X', 'X'});
  ScanFixture scan(image);
  // The replacement name carries the record number. The children still know their folder by that
  // number, because each $FILE_NAME stores a reference to its parent.
  const std::string lost = "/LostFolder" + std::to_string(music);
  const FoundFileRecord* l = scan.Find(lost);
  ASSERT_NE(l, nullptr);
  EXPECT_TRUE(l->isFolder);
  EXPECT_EQ(l->clusterBytes, kClusterBytesNone);
  EXPECT_NE(scan.Find(lost + "/deleted_song.wav"), nullptr);
  EXPECT_EQ(scan.Find("/Music"), nullptr);
  EXPECT_NE(scan.Find("/removed.zip"), nullptr);
  EXPECT_NE(scan.Find("/OldStuff/Inner/deep.pdf"), nullptr);
}

int32_t CancelAtOnce(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
  return CancelCode;
}
// A stop code other than CancelCode, to show that Scan hands back the callback's own value and
// does not turn every stop into a cancel.
int32_t OtherStop(void*, int32_t, int32_t, int32_t, uint64_t, uint64_t, uint64_t, uint32_t) {
  return 7;
}

TEST(QuickNtfsEdges, CancelledScanKeepsWhatItFound) {
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  for (auto callback : {CancelAtOnce, OtherStop}) {
    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(FixturePath("ntfs.img"), 'Y'), 0);
    engine.SetProgressCallback(callback, nullptr, nullptr, 100);
    EXPECT_EQ(engine.Scan(nullptr), callback == CancelAtOnce ? CancelCode : 7);
    EXPECT_EQ(engine.GetItemCount(), 8u);  // the deleted files, without the folder pass
  }
  // This engine has opened nothing. Asked for items with a null parent and depth 1 it must report
  // an error instead of an empty list, and its count stays 0.
  CFastNtfsRecovery engine;
  RecordList list;
  EXPECT_EQ(engine.GetFolderItems(nullptr, 1, &list), winerr::kInvalidParameter);
  EXPECT_EQ(engine.GetItemCount(), 0u);
}

// Every free extent of the volume, in the engine's order: (sector, length).
std::vector<std::pair<uint64_t, uint64_t>> FreeExtents(CFastNtfsRecovery* engine) {
  // Position goes in as the place to search from and comes back as the start of the extent found.
  // Callers must have built the allocation bitmap before.
  std::vector<std::pair<uint64_t, uint64_t>> out;
  uint64_t position = 0, length = 0;
  // The bound keeps a failing engine that never reports length 0 from hanging the test. The
  // closing call with length 0 is expected to return 1 as well.
  for (int guard = 0; guard < 100000; ++guard) {
    EXPECT_EQ(engine->GetNextFreeExtent(&position, &length), 1);
    if (length == 0) break;
    out.emplace_back(position, length);
    // Moves past the extent just read; without this the next call would find the same one again.
    position += length;
  }
  return out;
}

TEST(QuickNtfsEdges, FreeExtentsAreTheClustersTheSleuthKitCallsUnallocated) {
  REQUIRE_FIXTURE("ntfs_c512.img");
  if (RunCommand("command -v blkls >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: sleuthkit missing";
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("ntfs_c512.img"), 'Y'), 0);
  ASSERT_EQ(engine.BuildAllocationBitmap(), 0);
  std::set<uint64_t> free;
  const uint64_t spc = engine.volume().sectorsPerCluster();
  // Extents are in sectors and blkls counts clusters, so each extent is walked one cluster at a
  // time. With 8 sectors per cluster, extent (80, 16) would add clusters 10 and 11.
  for (const auto& [start, sectors] : FreeExtents(&engine))
    for (uint64_t s = start; s < start + sectors; s += spc) free.insert(s / spc);
  std::string out;
  ASSERT_EQ(RunCommand("blkls -l '" + FixturePath("ntfs_c512.img") + "'", &out), 0);
  std::set<uint64_t> expected;
  std::istringstream lines(out);
  std::string line;
  // Only lines that start with a digit and end in "|f" count, which passes over the header lines;
  // stoull stops at the bar after the number.
  while (std::getline(lines, line))
    if (line.size() > 2 && line.compare(line.size() - 2, 2, "|f") == 0 && isdigit(line[0]))
      expected.insert(std::stoull(line));
  // TSK also counts the clusters past the volume's last whole cluster; compare inside it.
  const uint64_t clusters = engine.volume().boot().TotalClusters();
  for (auto it = expected.begin(); it != expected.end();) it = *it >= clusters ? expected.erase(it) : std::next(it);
  EXPECT_EQ(free, expected);

  // A position inside a free run stays; one past the volume comes back as its end.
  ASSERT_FALSE(free.empty());
  uint64_t position = *free.begin() * spc, length = 0;
  ASSERT_EQ(engine.GetNextFreeExtent(&position, &length), 1);
  EXPECT_EQ(position, *free.begin() * spc);
  EXPECT_GT(length, 0u);
  // Far beyond any volume, yet only half the range, which leaves room for sums with this position
  // before they overflow.
  position = UINT64_MAX / 2;
  engine.GetNextFreeExtent(&position, &length);
  EXPECT_EQ(length, 0u);
  EXPECT_LT(position, UINT64_MAX / 2);
}

// A source that ends inside the volume's free space (a partial image, a disk shorter than its
// boot sector says): the free space ends where the source ends, on a cluster boundary or not.
TEST(QuickNtfsEdges, FreeSpaceOfACutSourceEndsWhereTheSourceEnds) {
  REQUIRE_FIXTURE("ntfs_c512.img");
  REQUIRE_FIXTURE("ntfs.img");
  for (const char* name : {"ntfs_c512.img", "ntfs.img"}) {
    SCOPED_TRACE(name);
    // Inside the whole volume's last long free run, three sectors past a cluster boundary.
    uint64_t cut = 0;
    {
      CFastNtfsRecovery whole;
      ASSERT_EQ(whole.OpenImage(FixturePath(name), 'Y'), 0);
      ASSERT_EQ(whole.BuildAllocationBitmap(), 0);
      // Later matches overwrite cut, so the last long run wins. Start 1000 with 200 sectors gives
      // 1000 + 96 + 3 = 1099. The minimum of 64 sectors keeps the cut inside the run, at least 35
      // sectors in.
      for (const auto& [start, sectors] : FreeExtents(&whole))
        if (sectors >= 64) cut = start + sectors / 2 / 8 * 8 + 3;
    }
    ASSERT_NE(cut, 0u);
    ScratchDir dir;
    const std::string image = CopyFixtureToTemp(name, dir.path());
    ASSERT_EQ(::truncate(image.c_str(), static_cast<off_t>(cut * 512)), 0);
    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 'Y'), 0);
    ASSERT_EQ(engine.BuildAllocationBitmap(), 0);
    const auto extents = FreeExtents(&engine);
    ASSERT_FALSE(extents.empty());
    for (const auto& [start, sectors] : extents) EXPECT_LE(start + sectors, cut) << start;
    // The cut lies in a run that was free, so the last extent must end exactly there: ending
    // earlier would lose readable free space.
    EXPECT_EQ(extents.back().first + extents.back().second, cut);
  }
}

TEST(QuickNtfsEdges, OpensARegisteredDiskWith4096ByteSectors) {
  REQUIRE_FIXTURE("ntfs_4k.img");
  ScopedDataHome home;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(71, FixturePath("ntfs_4k.img"), 4096), 0);
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenDisk(71, 0, 8192, 'D'), 0);
  EXPECT_EQ(engine.volume().recordBytes(), 4096u);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  auto tree = ListTree(&engine);
  // Checked before the lookup with [] below, which would otherwise insert an empty entry for a
  // missing path and try to recover that.
  ASSERT_TRUE(tree.count("/Photos/Удалённое фото.jpg"));
  ScratchDir out;
  const auto truth = LoadTruth("ntfs_4k.img");
  const RecoveredItem made = RecoverLikeTheRun(engine, tree["/Photos/Удалённое фото.jpg"].record, out.path());
  ASSERT_EQ(made.result, 0);
  EXPECT_EQ(Sha256OfFile(made.path), FindTruth(truth, "/Photos/Удалённое фото.jpg")->sha256);
  // The registry is shared by the whole process, so the disk is taken out again for the tests that
  // follow.
  DiskRegistry::Instance().Unregister(71);
}

// Every stored record's name and content check, in record order.
std::vector<std::pair<std::string, uint32_t>> StoredChecks(CScanResultStore* store) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // Record numbers in the store start at 1, so the last valid one equals RecordCount.
  for (uint32_t i = 1; i <= store->RecordCount(); ++i) {
    FoundFileRecord r;
    EXPECT_EQ(store->ReadRecord(i, &r), 0);
    out.emplace_back(RecordName(r), r.contentCheck);
  }
  return out;
}


}  // namespace

// The first sectors of the listed files are read after the $MFT, in the order of the disk: a
// file whose content contradicts its extension still gets its check, whichever record it is.
TEST(QuickNtfsEdges, ContentChecksOfFilesWhoseFirstSectorWasOverwritten) {
  REQUIRE_FIXTURE("ntfs.img");
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("ntfs.img", dir.path());
  const char* const broken[] = {"/OldStuff/Inner/deep.pdf", "/Music/deleted_song.wav",
                                "/OldStuff/picture.png"};
  const char* const intact[] = {"/removed.zip", "/OldStuff/letter.txt", "/tiny_deleted.txt"};
  {
    // The first scan shows that every check is 1 before the damage and supplies the places to
    // overwrite. It ends with this block, so the next scan starts with a new engine.
    ScanFixture scan(image);
    for (const char* path : intact) {
      ASSERT_NE(scan.Find(path), nullptr) << path;
      EXPECT_EQ(scan.Find(path)->contentCheck, 1u) << path;
    }
    for (const char* path : broken) {
      const FoundFileRecord* r = scan.Find(path);
      ASSERT_NE(r, nullptr) << path;
      EXPECT_EQ(r->contentCheck, 1u) << path;
      std::vector<uint8_t> record;
      NtfsFileInfo info;
      ASSERT_EQ(scan.engine().volume().ReadRecord(r->itemId, &record), 0);
      ASSERT_TRUE(scan.engine().volume().ParseFile(r->itemId, record.data(), record.size(), &info));
      // A file small enough to be stored inside its own record has no runs, and so no cluster that
      // could be overwritten.
      ASSERT_FALSE(info.runs.empty()) << path;
      // The first run's cluster number times the cluster size is the byte offset in the image:
      // cluster 100 at 4096 bytes would be 409600. Sixteen bytes are enough to destroy a signature
      // at the start of the file.
      PatchFile(image, static_cast<uint64_t>(info.runs[0].lcnOffset) * scan.engine().volume().clusterBytes(),
                std::vector<uint8_t>(16, 'X'));
    }
  }
  ScanFixture scan(image);
  for (const char* path : intact) {
    ASSERT_NE(scan.Find(path), nullptr) << path;
    EXPECT_EQ(scan.Find(path)->contentCheck, 1u) << path;
  }
  for (const char* path : {broken[0], broken[1]}) {
    ASSERT_NE(scan.Find(path), nullptr) << path;
    EXPECT_EQ(scan.Find(path)->contentCheck, 0u) << path;
  }
  // A picture that failed its check is left out of the lists, but stays in the store.
  EXPECT_EQ(scan.Find(broken[2]), nullptr);
  CScanResultStore* store = scan.engine().store();
  bool stored = false;
  for (uint32_t i = 1; i <= store->RecordCount(); ++i) {
    FoundFileRecord r;
    ASSERT_EQ(store->ReadRecord(i, &r), 0);
    if (RecordName(r) == "picture.png") stored = r.contentCheck == 0;
  }
  EXPECT_TRUE(stored);
  // Read from the disk rather than from the cache, every record and check, and the list, are the same.
  const std::vector<std::pair<std::string, uint32_t>> warm = StoredChecks(store);
  ASSERT_TRUE(DropFromPageCache(image));
  ScanFixture cold(image);
  EXPECT_EQ(StoredChecks(cold.engine().store()), warm);
  std::vector<std::string> warmPaths, coldPaths;
  // Path and check are joined into one string so that plain vectors can be compared. Both maps are
  // sorted by path, so equal trees give equal sequences.
  for (const auto& [path, listed] : scan.tree()) warmPaths.push_back(path + ":" + std::to_string(listed.record.contentCheck));
  for (const auto& [path, listed] : cold.tree()) coldPaths.push_back(path + ":" + std::to_string(listed.record.contentCheck));
  EXPECT_EQ(coldPaths, warmPaths);
}

TEST(QuickNtfsEdges, AnImageThatIsNotNtfsIsRefusedNotDividedBy) {
  REQUIRE_FIXTURE("fat32.img");
  CFastNtfsRecovery engine;
  // Any error code will do; what matters is that opening fails and the engine can still be asked
  // for its count afterwards.
  EXPECT_NE(engine.OpenImage(FixturePath("fat32.img"), 'Y'), 0);
  EXPECT_EQ(engine.GetItemCount(), 0u);
}
