// The quick NTFS engine on real volumes made by mkntfs and libntfs-3g: what it lists is
// compared with the images' ground truth and with The Sleuth Kit, and what it recovers with the
// bytes that were written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "engine/byte_order.h"
#include "engine/fast_ntfs_recovery.h"
#include "engine/ntfs_structures.h"
#include "fixture_images.h"
#include "platform/data_folder.h"
#include "platform/disk_registry.h"
#include "test_support.h"

namespace {

struct Listed {
  FoundFileRecord record;
  uint32_t depth;  // the depth to ask a folder's children with
};

// Every record of the engine's tree by its full path ("/a/b").
std::map<std::string, Listed> ListTree(IFileRecoveryParse* engine) {
  // Walks the tree breadth first: the queue grows while the index moves through it, and a null
  // record at depth 0 asks for the root's children.
  std::map<std::string, Listed> out;
  struct Pending {
    std::string path;
    const FoundFileRecord* record;
    uint32_t depth;
  };
  std::vector<Pending> queue{{"", nullptr, 0}};
  std::vector<FoundFileRecord> keep;
  // Queue entries point into this vector, so it must not reallocate during the walk; push_back
  // leaves those addresses valid only within the reserved capacity.
  keep.reserve(4096);
  for (size_t i = 0; i < queue.size() && queue.size() < 4000; ++i) {
    RecordList children;
    // A copy, not a reference, because the push_back below can reallocate the queue while the path
    // and depth are still needed.
    Pending p = queue[i];
    EXPECT_EQ(engine->GetFolderItems(p.record, p.depth, &children), 0);
    for (const FoundFileRecord& child : children) {
      const std::string path = p.path + "/" + RecordName(child);
      // A child of the root gets depth 1, the value its own children are then asked with. A second
      // record with the same path replaces the first.
      out[path] = {child, p.depth + 1};
      if (child.isFolder) {
        keep.push_back(child);
        queue.push_back({path, &keep.back(), p.depth + 1});
      }
    }
  }
  return out;
}

// Returns an empty list when fls fails, so a caller has to check the size before it takes the
// comparison as passed.
std::vector<std::string> SleuthKitDeleted(const std::string& image) {
  std::vector<std::string> paths;
  std::string out;
  if (RunCommand("fls -r -d -p '" + image + "' 2>/dev/null", &out) != 0) return paths;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // fls puts the type and metadata address before a tab and the path after it, without a leading
    // slash: "Docs/a.txt" becomes "/Docs/a.txt" to match the keys of ListTree.
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    const std::string path = "/" + line.substr(tab + 1);
    // Records without any name (mkntfs reserves 16 to 23) are TSK's orphans, not files.
    if (path.rfind("/$OrphanFiles/", 0) == 0) continue;
    paths.push_back(path);
  }
  return paths;
}

// Opens and scans one image, then keeps its whole tree. Failures here are only EXPECTs, so the
// test body still runs after one. Pointers from Find lead into the stored tree and last as long as
// the fixture.
class ScanFixture {
 public:
  explicit ScanFixture(const std::string& image) : image_(image) {
    EXPECT_EQ(engine_.OpenImage(image, 'Z'), 0);
    EXPECT_EQ(engine_.Scan(nullptr), 0);
    tree_ = ListTree(&engine_);
  }
  CFastNtfsRecovery& engine() { return engine_; }
  const std::map<std::string, Listed>& tree() const { return tree_; }
  const FoundFileRecord* Find(const std::string& path) const {
    auto it = tree_.find(path);
    return it == tree_.end() ? nullptr : &it->second.record;
  }

 private:
  // Declared before the engine, so it is set up before the engine is constructed and torn down
  // after the engine is gone.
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
    // Only live files must be absent. A live folder may be listed on the way to deleted content,
    // so it falls through and is skipped below.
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
  // A fixed count keeps the test from passing on a truth list that is empty or lost its deleted
  // entries.
  EXPECT_EQ(deletedFiles, 8);
  if (RunCommand("command -v fls >/dev/null 2>&1") == 0) {
    const auto listed = SleuthKitDeleted(FixturePath(GetParam()));
    // Catches an fls run that failed or printed nothing, which would leave the loop below with
    // nothing to compare.
    EXPECT_GE(listed.size(), 10u);
    for (const std::string& path : listed) EXPECT_NE(scan.Find(path), nullptr) << path;
  }
  // Live folders on the way are listed as folders; system records never.
  ASSERT_NE(scan.Find("/Documents/Work/Reports/2023"), nullptr);
  EXPECT_EQ(scan.Find("/$MFT"), nullptr);
  // The map holds one entry per path, so equal numbers also mean that no two counted records
  // collapsed into one path.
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
    // The item id in the path keeps deleted files of the same name from different folders apart.
    const std::string target = out.File("single/" + std::to_string(r->itemId) + "/" + RecordName(*r));
    ASSERT_EQ(scan.engine().Recover(r, target, 0), 0);
    EXPECT_EQ(Sha256OfFile(target), e.sha256);
  }
  // The deleted folder with its subtree, breadth first into the destination.
  const auto& old = scan.tree().at("/OldStuff");
  const std::string dest = out.File("tree/OldStuff");
  // The last argument is the separator count of the destination less the folder's depth in the
  // volume. For a destination "/tmp/s/tree/OldStuff" that is 4 - 1 = 3.
  ASSERT_EQ(scan.engine().Recover(&old.record, dest, CountPathSeparators(dest) - old.depth), 0);
  const auto truth = LoadTruth(GetParam());
  for (const char* path : {"/OldStuff/letter.txt", "/OldStuff/picture.png", "/OldStuff/Inner/deep.pdf"}) {
    const TruthEntry* e = FindTruth(truth, path);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Sha256OfFile(out.File("tree") + path), e->sha256) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Images, QuickNtfsImage,
                         ::testing::Values("ntfs.img", "ntfs_4k.img", "ntfs_c512.img", "ntfs_c64k.img"),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so the extension is cut off: "ntfs_4k.img" gives "ntfs_4k".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

}  // namespace
