// Recovery and preview of found NTFS files: where the bytes go, what names they get, and what
// the callbacks hear.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "engine/factories/engine_factories.h"
#include "engine/structures/byte_order.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "fixture_images.h"
#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// Walks breadth first from the root and keys what it finds by joined path, such as "/Dup/x.txt".
// The root goes to GetFolderItems as null with depth 0, and its children get depth 1. Items that
// share a path overwrite each other, so the last one listed stays. The cap of 2000 folders ends
// the walk even if damaged folders loop.
std::map<std::string, FoundFileRecord> ListTree(IFileRecoveryParse* engine,
                                                std::map<std::string, uint32_t>* depths) {
  std::map<std::string, FoundFileRecord> out;
  struct Pending {
    std::string path;
    FoundFileRecord record;
    bool root;
    uint32_t depth;
  };
  std::vector<Pending> queue{{"", {}, true, 0}};
  for (size_t i = 0; i < queue.size() && i < 2000; ++i) {
    RecordList children;
    // A copy, not a reference: the push_back below may move the vector's storage while `p` is
    // still in use.
    const Pending p = queue[i];
    engine->GetFolderItems(p.root ? nullptr : &p.record, p.depth, &children);
    for (const FoundFileRecord& child : children) {
      const std::string path = p.path + "/" + RecordName(child);
      out[path] = child;
      (*depths)[path] = p.depth + 1;
      if (child.isFolder) queue.push_back({path, child, false, p.depth + 1});
    }
  }
  return out;
}

struct Reports {
  std::vector<std::pair<int32_t, uint32_t>> finals;  // percent 100: (count index, error)
  // Handed back to the engine from each call of OnRecover; it stays 0 in these tests, so none of
  // them stops a recovery this way.
  int32_t answer = 0;
};

int32_t OnRecover(void* context, int32_t percent, int32_t scale, uint32_t error, const char*) {
  auto* r = static_cast<Reports*>(context);
  // At scale 100, percent 100 gives 100 and is kept, while 99 gives 99 and is passed over. The
  // index is the size before the append, so the first report gets 0.
  if (percent * scale / 100 == 100) r->finals.emplace_back(static_cast<int32_t>(r->finals.size()), error);
  return r->answer;
}

std::string PopulateTool() {
  return (fs::path(FixtureDir()) / ".." / "tests" / "fixtures" / "ntfs_populate").string();
}

// Overwrites the UTF-16 name of a listed file in the image (same length).
void RenameOnDisk(CFastNtfsRecovery& engine, const std::string& image, const FoundFileRecord& r,
                  const std::u16string& name) {
  std::vector<uint8_t> record;
  ASSERT_EQ(engine.volume().ReadRecord(r.itemId, &record), 0);
  FileRecordHeader h;
  ASSERT_TRUE(ParseFileRecordHeader(record.data(), record.size(), &h));
  AttributeWalker walk(record.data(), h.bytesInUse, h.firstAttributeOffset);
  AttributeRef a;
  size_t at = 0;
  // The value of a resident attribute starts at the offset held at 0x14, and the name lies 0x42
  // into a $FILE_NAME value. The walk goes on to the end, but `at == 0` keeps the first name
  // attribute.
  while (walk.Next(&a))
    if (a.type == kNtfsAttrFileName && at == 0) at = a.offset + ReadLe16(a.bytes + 0x14) + 0x42;
  ASSERT_NE(at, 0u);
  // The name's length in characters is the byte at 0x40 of the value, two before the name. Equal
  // lengths mean that no length field or later attribute has to change.
  ASSERT_EQ(record[at - 2], name.size());
  // On disk the last two bytes of each 512-byte stride hold the update sequence number, not record
  // data. A name written over them would make the record fail its check.
  ASSERT_LT(at + 2 * name.size(), 510u);  // inside the first stride
  std::fstream f(image, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(static_cast<std::streamoff>(r.entrySector * engine.volume().bytesPerSector() + at));
  for (char16_t c : name) {
    // UTF-16 little endian, low byte first: 'x' is written as 78 00.
    const char bytes[2] = {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    f.write(bytes, 2);
  }
  ASSERT_TRUE(f.good());
}

// Builds a small volume with three deleted files, then edits two of their names in the raw image.
// No ordinary write could leave those names, so they are made after the tool is done. Each test
// then opens the edited image with an engine of its own.
class RecoveryNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
    if (!fs::exists(PopulateTool())) GTEST_SKIP() << "SKIP: ntfs_populate missing";
    image_ = dir_.File("names.img");
    ASSERT_EQ(RunCommand("truncate -s 8M '" + image_ + "' && mkntfs -F -Q -q '" + image_ +
                         "' >/dev/null 2>&1"), 0);
    // Three different sizes, so that a recovered file can be told by its length alone, whatever
    // name it got.
    WriteFileBytes(dir_.File("a"), std::vector<uint8_t>(3000, 'a'));
    WriteFileBytes(dir_.File("b"), std::vector<uint8_t>(5000, 'b'));
    WriteFileBytes(dir_.File("c"), std::vector<uint8_t>(7000, 'c'));
    std::ofstream script(dir_.File("script"));
    script << "mkdir\t/Dup\nmkdir\t/Evil\n"
           << "write\t/Dup/x.txt\t" << dir_.File("a") << "\n"
           << "write\t/Dup/y.txt\t" << dir_.File("b") << "\n"
           << "write\t/Evil/letter.txt\t" << dir_.File("c") << "\n"
           << "rm\t/Dup/x.txt\nrm\t/Dup/y.txt\nrm\t/Evil/letter.txt\n";
    // The tool reads the script from disk, so the buffered lines must be flushed before it runs.
    script.close();
    ASSERT_EQ(RunCommand("'" + PopulateTool() + "' '" + image_ + "' '" + dir_.File("script") + "'"), 0);
    // Two deleted files of one name, and a name that tries to climb out of its folder.
    ScopedDataHome setupHome;
    // This engine only finds where the records lie. The tests scan again, as its listing still
    // holds the old names.
    CFastNtfsRecovery engine;
    ASSERT_EQ(engine.OpenImage(image_, 'N'), 0);
    ASSERT_EQ(engine.Scan(nullptr), 0);
    std::map<std::string, uint32_t> depths;
    auto tree = ListTree(&engine, &depths);
    ASSERT_TRUE(tree.count("/Dup/y.txt") && tree.count("/Evil/letter.txt"));
    // Both new names are as long as the old ones, which RenameOnDisk requires: "y.txt" and "x.txt"
    // have 5 characters, "letter.txt" and "../ter.txt" have 10.
    RenameOnDisk(engine, image_, tree["/Dup/y.txt"], u"x.txt");
    RenameOnDisk(engine, image_, tree["/Evil/letter.txt"], u"../ter.txt");
  }

  ScratchDir dir_;
  std::string image_;
};

TEST_F(RecoveryNames, NamesStayInsideAndSameNamesGetNumbers) {
  ScopedDataHome home;
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(image_, 'N'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  Reports reports;
  engine.SetProgressCallback(nullptr, OnRecover, &reports, 100);
  std::map<std::string, uint32_t> depths;
  auto tree = ListTree(&engine, &depths);
  // The key is plain joined text, folder "/Evil" plus the name "../ter.txt"; nothing resolves the
  // dots in it.
  ASSERT_TRUE(tree.count("/Dup") && tree.count("/Evil/../ter.txt"));
  EXPECT_EQ(tree.size(), 4u);  // the two x.txt share one path

  ScratchDir out;
  const RecoveredItem dupFolder = RecoverLikeTheRun(engine, tree["/Dup"], out.File("r"), depths["/Dup"]);
  ASSERT_EQ(dupFolder.result, 0);
  const std::string dup = dupFolder.path;
  EXPECT_EQ(dup, out.File("r/Dup"));
  const auto a = ReadFileBytes(dup + "/x.txt");
  const auto b = ReadFileBytes(dup + "/x(1).txt");
  // Which of the two files gets the number is left open: the sizes must be 3000 and 5000 in either
  // order. The sum alone would also accept 4000 twice, hence the next check.
  EXPECT_EQ(a.size() + b.size(), 8000u);
  EXPECT_TRUE(a.size() == 3000 || a.size() == 5000);
  EXPECT_EQ(reports.finals.size(), 2u);  // each file reported once

  const RecoveredItem evil = RecoverLikeTheRun(engine, tree["/Evil"], out.File("r"), depths["/Evil"]);
  ASSERT_EQ(evil.result, 0);
  // The slash in the name becomes an underscore, so "../ter.txt" is written as ".._ter.txt" inside
  // its own folder.
  EXPECT_EQ(ReadFileBytes(evil.path + "/.._ter.txt").size(), 7000u);
  ASSERT_EQ(RecoverLikeTheRun(engine, tree["/Evil/../ter.txt"], out.File("single")).result, 0);
  EXPECT_TRUE(fs::exists(out.File("single/.._ter.txt")));
  // Where the file would land if the name were used as it is: "r/Evil/../ter.txt" is "r/ter.txt",
  // and "single/../ter.txt" is "ter.txt".
  EXPECT_FALSE(fs::exists(out.File("r/ter.txt")));
  EXPECT_FALSE(fs::exists(out.File("ter.txt")));
  for (const auto& [index, error] : reports.finals) EXPECT_EQ(error, 0u);
}

TEST(NtfsRecovery, FullDiskEndsWithItsError) {
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("ntfs.img"), 'F'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::map<std::string, uint32_t> depths;
  auto tree = ListTree(&engine, &depths);
  Reports reports;
  engine.SetProgressCallback(nullptr, OnRecover, &reports, 100);
  ASSERT_TRUE(tree.count("/removed.zip"));
  ScratchDir out;
  {
    // The limit is in force only inside these braces, so it is gone before the checks that follow.
    FileSizeLimit limit(1);
    EXPECT_EQ(RecoverLikeTheRun(engine, tree["/removed.zip"], out.path()).result, winerr::kDiskFull);
  }
  // A failed write must leave no partial file that could pass for a recovered one.
  EXPECT_FALSE(fs::exists(out.File("removed.zip")));
  ASSERT_EQ(reports.finals.size(), 1u);
  EXPECT_EQ(reports.finals[0].second, static_cast<uint32_t>(winerr::kDiskFull));
}

// A record written again after a deep scan (another sequence number at the place the scan found
// it) is another file's now: the found file is not recovered from it, a file beside it is.
TEST(NtfsRecovery, ADeepScanRecoversNoFileFromARecordReusedSinceTheScan) {
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("ntfs.img", dir.path());
  // Without the first records of its $MFT the files come from the records the sweep meets.
  auto info = LoadInfo("ntfs.img");
  // The $MFT's byte offset is its cluster number times the cluster size. Sixteen records are
  // zeroed from there, which at 1024 bytes a record is 16,384 bytes.
  const uint64_t mft = std::stoull(info["mft_lcn"]) * std::stoull(info["cluster_size"]);
  PatchFile(image, mft, std::vector<uint8_t>(16 * std::stoull(info["mft_record_size"]), 0));
  auto engine = CreateEngineForImage(image, 1003, kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  RecordList list;
  ASSERT_EQ(engine->GetItemsByType(".zip.txt", &list), 0);
  std::map<std::string, FoundFileRecord> found;
  for (const FoundFileRecord& r : list)
    if (r.engineKind == kEngineDeepNtfs) found[RecordName(r)] = r;
  ASSERT_TRUE(found.count("removed.zip") && found.count("letter.txt"));

  // The sequence number is the 16-bit field at 0x10 of a file record. The found record keeps its
  // sector, so this is the place the engine will read again.
  const uint64_t at = found["removed.zip"].entrySector * 512 + 0x10;
  const auto sequence = ReadLe16(ReadFileBytes(image, at + 2).data() + at);
  // Both bytes are written so that a carry is kept: 0x00FF becomes 0x0100, stored as 00 01. The
  // scan is already done, so the engine still holds the old number.
  PatchFile(image, at, {static_cast<uint8_t>(sequence + 1), static_cast<uint8_t>((sequence + 1) >> 8)});
  EXPECT_EQ(RecoverLikeTheRun(*engine, found["removed.zip"], dir.File("out")).result, winerr::kFileNotFound);
  EXPECT_FALSE(fs::exists(dir.File("out/removed.zip")));
  // The record beside it was not touched; its matching hash shows that the refusal concerns one
  // file and not the whole scan.
  const RecoveredItem letter = RecoverLikeTheRun(*engine, found["letter.txt"], dir.File("out"));
  ASSERT_EQ(letter.result, 0);
  EXPECT_EQ(Sha256OfFile(letter.path),
            FindTruth(LoadTruth("ntfs.img"), "/OldStuff/letter.txt")->sha256);
}

int32_t CancelPreview(void*, int32_t, int32_t) { return CancelCode; }

TEST(NtfsPreview, TargetsFollowTheExtensionLists) {
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  CFastNtfsRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("ntfs.img"), 'P'), 0);
  ASSERT_EQ(engine.Scan(nullptr), 0);
  std::map<std::string, uint32_t> depths;
  auto tree = ListTree(&engine, &depths);
  const auto truth = LoadTruth("ntfs.img");
  const std::string log = GetScanLogFolder();
  struct Case {
    const char* path;
    // Where the preview must be written; empty means that the bytes go into the caller's buffer
    // instead.
    std::string target;
  } cases[] = {
      {"/removed.zip", log + "/removed.zip"},
      {"/Music/deleted_song.wav", PreviewMediaFolder() + "/tmp.avi"},
      {"/Photos/Удалённое фото.jpg", log + "/tmp.jpg"},
      {"/tiny_deleted.txt", ""},
  };
  std::vector<uint8_t> buffer(4096, 0xEE);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(tree.count(c.path));
    // Preview must replace the old path even when it writes no file: for /tiny_deleted.txt it has
    // to come back empty.
    std::string path = "stale";
    // Goes in as the room in the buffer and comes back as the bytes put there, so it is set again
    // for each case.
    uint32_t length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(engine.Preview(&tree[c.path], &path, buffer.data(), &length, nullptr, nullptr), 0);
    EXPECT_EQ(path, c.target);
    const TruthEntry* e = FindTruth(truth, c.path);
    if (c.target.empty()) {
      EXPECT_EQ(length, e->size);
      EXPECT_EQ(Sha256Hex(buffer.data(), length), e->sha256);
    } else {
      // With a file as the target nothing is put in the buffer, and the length drops from 4096 to
      // 0.
      EXPECT_EQ(length, 0u);
      EXPECT_EQ(Sha256OfFile(path), e->sha256);
    }
  }
  // The buffer takes no more than its size.
  uint32_t length = 100;
  std::string path;
  ASSERT_EQ(engine.Preview(&tree["/tiny_deleted.txt"], &path, buffer.data(), &length, nullptr, nullptr), 0);
  EXPECT_EQ(length, 100u);
  // A cancelled preview leaves no file behind.
  length = 0;
  // The callback cancels on its first call. The path must then come back empty, or a caller could
  // open a file that is gone.
  EXPECT_EQ(engine.Preview(&tree["/removed.zip"], &path, nullptr, &length, CancelPreview, nullptr),
            CancelCode);
  EXPECT_TRUE(path.empty());
  EXPECT_FALSE(fs::exists(log + "/removed.zip"));
  EXPECT_EQ(engine.Preview(nullptr, &path, nullptr, &length, nullptr, nullptr),
            winerr::kInvalidParameter);
}

}  // namespace
