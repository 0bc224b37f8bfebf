#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/store/scan_history_store.h"
#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

constexpr size_t kRec = sizeof(FoundFileRecord);

uint64_t FileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::string FileText(const std::string& path) {
  const auto bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Adds one record under `parent`; folders also get their name filed.
uint32_t Add(CScanResultStore& store, RelationKey parent, const char* name, uint32_t itemId,
             bool folder, uint32_t contentCheck = 1) {
  FoundFileRecord* r = store.NextRecordSlot();
  const uint32_t index = r->recordIndex;
  SetRecordName(r, name);
  r->itemId = itemId;
  r->isFolder = folder ? 1 : 0;
  r->contentCheck = contentCheck;
  r->size = 100 + index;
  store.AddRelation(parent, index, itemId, folder ? name : nullptr);
  return index;
}

std::vector<std::string> Names(const RecordList& list) {
  std::vector<std::string> names;
  for (const auto& r : list) names.push_back(RecordName(r));
  return names;
}

// Root (item 5) holds folder Docs (item 2) and a.txt; Docs holds b.jpg.
struct SmallTree {
  explicit SmallTree(CScanResultStore& s) {
    docs = Add(s, MakeRelationKey(0, 5), "Docs", 2, true);
    a = Add(s, MakeRelationKey(0, 5), "a.txt", 30, false);
    b = Add(s, MakeRelationKey(1, 2), "b.jpg", 31, false);
  }
  uint32_t docs, a, b;
};

class ScanResultStoreTest : public ::testing::Test {
 protected:
  ScopedDataHome home_;
};

TEST_F(ScanResultStoreTest, FilesKeepTheirByteLayouts) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_2024379 5"), 0);
  EXPECT_EQ(store.RecordPath(), GetScanLogFolder() + "/0/Fast_0_2024379 5");
  SmallTree tree(store);
  ASSERT_EQ(store.Flush(), 0);

  // Record n lies at (n - 1) * 346, exactly as in memory.
  const auto bytes = ReadFileBytes(store.RecordPath());
  ASSERT_EQ(bytes.size(), 3 * kRec);
  FoundFileRecord second;
  std::memcpy(&second, bytes.data() + kRec, kRec);
  EXPECT_EQ(RecordName(second), "a.txt");
  EXPECT_EQ(second.recordIndex, 2u);
  EXPECT_EQ(second.itemId, 30u);

  EXPECT_EQ(FileText(store.RelationPath()), " | 5 - [1,2] | 4294967298 - [3]");

  std::vector<uint8_t> dirInfo(268, 0);
  dirInfo[0] = 2;  // itemId
  dirInfo[4] = 1;  // recordIndex
  std::memcpy(dirInfo.data() + 8, "Docs", 4);
  EXPECT_EQ(ReadFileBytes(store.DirInfoPath()), dirInfo);

  EXPECT_EQ(RelationGroupText(MakeRelationKey(1, 2), {5, 9}), " | 4294967298 - [5,9]");
  EXPECT_EQ(MakeRecordFileName(kQuickScanPrefix, 2048, 2024, 3, 7, 9, 5), "Fast_2048_2024379 5");
  EXPECT_EQ(MakeRecordFileName(kDeepNtfsScanPrefix, 0, 2023, 12, 31, 23, 59),
            "Pro_Ntfs_0_2023123123" "59");

  // What a scan folder is cleared of: the names made here, whichever engine's prefix.
  for (const char* prefix : {kQuickScanPrefix, kCarveScanPrefix, kDeepFatScanPrefix, "Pro_New_"}) {
    const std::string name = MakeRecordFileName(prefix, -63, 2024, 3, 7, 9, 5);
    for (const char* suffix : {"", "_Relation", "_DirInfo", ".tmp", "_Relation.tmp"})
      EXPECT_TRUE(IsRecordFileName(name + suffix)) << name << suffix;
  }
  for (const char* other : {"notes.txt", "Fast_", "Fast_0", "Fast_x_2024", "Fast__2024", "Fast_0_x", "_0_2024",
                            "Fast0_2024", "Fast_0_2024_Other", "F.st_0_2024", "Fast_0_-2024"})
    EXPECT_FALSE(IsRecordFileName(other)) << other;
}

TEST_F(ScanResultStoreTest, RelationTextParsesBackAndDamageChangesNothing) {
  CScanResultStore store;
  const std::string good = RelationGroupText(MakeRelationKey(1, 2), {5, 9});
  store.ParseRelations(good.data(), good.size());
  ASSERT_EQ(store.Relations().size(), 1u);
  EXPECT_EQ(store.Relations().at(4294967298ull), (std::vector<uint32_t>{5, 9}));

  struct Case {
    const char* text;
    size_t groups;
  } cases[] = {
      {" | 7 - [1,2", 1},                 // cut short: no "]"
      {" | 99999999999999999999 - [1]", 1},  // key beyond 64 bits
      {" | 8 - [1,x]", 1},                 // not a number
      {" | 9 | 10 - [4]", 2},              // the first bar has no list
      {" | -1 - [3,99999999999,4]", 3},    // too large an index is skipped
  };
  for (const auto& c : cases) {
    store.ParseRelations(c.text, std::strlen(c.text));
    EXPECT_EQ(store.Relations().size(), c.groups) << c.text;
  }
  EXPECT_EQ(store.Relations().at(UINT64_MAX), (std::vector<uint32_t>{3, 4}));
  // The length bounds the text: a group beyond it is not seen.
  const std::string two = " | 11 - [1] | 12 - [2]";
  store.ParseRelations(two.data(), 12);
  EXPECT_EQ(store.Relations().count(11), 1u);
  EXPECT_EQ(store.Relations().count(12), 0u);
}

// A save formats only what was added since the last one; whatever changed in between, the file
// is the text of every group written afresh.
TEST_F(ScanResultStoreTest, EachSaveWritesTheWholeTextThoughItFormatsOnlyWhatIsNew) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Pro_Fat_0_saves"), 0);
  auto whole = [&store] {
    std::string text;
    for (const auto& [key, list] : store.Relations()) text += RelationGroupText(key, list);
    return text;
  };
  const RelationKey middle = MakeRelationKey(1, 20);
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"first records", [&] { SmallTree tree(store); }},
      {"a child for an earlier group", [&] { Add(store, MakeRelationKey(0, 5), "c.txt", 32, false); }},
      {"a group before, between and after the others",
       [&] {
         Add(store, 1, "low.txt", 33, false);
         Add(store, middle, "mid.txt", 34, false);
         Add(store, UINT64_MAX, "high.txt", 35, false);
       }},
      {"groups replaced by parsed text, one shorter, one as long, then grown",
       [&] {
         const std::string text = RelationGroupText(MakeRelationKey(0, 5), {2}) +
                                  RelationGroupText(middle, {7});
         store.ParseRelations(text.data(), text.size());
         Add(store, MakeRelationKey(0, 5), "d.txt", 37, false);
         Add(store, middle, "mid2.txt", 38, false);
       }},
      {"children moved to another group",
       [&] { store.MoveChildren(MakeRelationKey(0, 5), {2}, MakeRelationKey(1, 2)); }},
      {"records cut off", [&] { ASSERT_EQ(store.TruncateRecords(4), 0); }},
      {"records after the cut", [&] { Add(store, middle, "again.txt", 36, false); }},
  };
  for (const auto& step : steps) {
    step.change();
    ASSERT_EQ(store.Flush(), 0) << step.what;
    EXPECT_EQ(FileText(store.RelationPath()), whole()) << step.what;
  }
  EXPECT_EQ(FileText(store.RelationPath()), " | 4294967298 - [3,2] | 4294967316 - [5]");
}

TEST_F(ScanResultStoreTest, TheTwoHundredFirstRecordWritesTheBuffer) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("File_Type_0_x"), 0);
  for (int i = 0; i < 200; ++i) store.NextRecordSlot();
  EXPECT_EQ(FileSize(store.RecordPath()), 0u);
  FoundFileRecord* r = store.NextRecordSlot();
  EXPECT_EQ(r->recordIndex, 201u);
  EXPECT_EQ(FileSize(store.RecordPath()), 200 * kRec);
  EXPECT_EQ(store.RecordsAdded(), 201u);
}

TEST_F(ScanResultStoreTest, ReopenedStoreContinuesNumberingAndGivesTheSameAnswers) {
  std::string name = "Pro_Fat_0_x";
  RecordList items;
  std::string path;
  uint32_t count = 0;
  {
    CScanResultStore store;
    ASSERT_EQ(store.Open(name), 0);
    const uint32_t docs = Add(store, MakeRelationKey(0, 2), "Docs", 9, true);
    for (int i = 0; i < 998; ++i) {
      const std::string n = "f" + std::to_string(i) + (i % 2 ? ".jpg" : ".txt");
      Add(store, MakeRelationKey(1, 9), n.c_str(), 100 + i, false);
    }
    const uint32_t last = Add(store, MakeRelationKey(0, 2), "top.doc", 5000, false);
    ASSERT_EQ(last, 1000u);
    ASSERT_EQ(store.GetFolderItems(MakeRelationKey(1, 9), &items), 0);
    FoundFileRecord rec;
    ASSERT_EQ(store.ReadRecord(500, &rec), 0);
    ASSERT_EQ(store.GetItemPath(&rec, &path), 0);
    ASSERT_EQ(store.CountSubtreeFiles(0, &count), 0);
    EXPECT_EQ(docs, 1u);
  }
  EXPECT_EQ(path, "Docs\\");
  EXPECT_EQ(count, 999u);
  EXPECT_EQ(items.size(), 998u);

  CScanResultStore again;
  ASSERT_EQ(again.Open(name), 0);
  EXPECT_EQ(again.RecordCount(), 1000u);
  EXPECT_EQ(again.RecordsAdded(), 0u);
  RecordList items2;
  ASSERT_EQ(again.GetFolderItems(MakeRelationKey(1, 9), &items2), 0);
  EXPECT_EQ(Names(items2), Names(items));
  FoundFileRecord rec;
  ASSERT_EQ(again.ReadRecord(500, &rec), 0);
  std::string path2;
  again.GetItemPath(&rec, &path2);
  EXPECT_EQ(path2, path);
  uint32_t count2 = 0;
  again.CountSubtreeFiles(0, &count2);
  EXPECT_EQ(count2, count);
  RecordList jpgs;
  EXPECT_EQ(again.GetItemsByType(".jpg", &jpgs), 1);
  EXPECT_EQ(jpgs.size(), 499u);
  EXPECT_EQ(again.NextRecordSlot()->recordIndex, 1001u);
}

// A resumed scan cuts its store back to the records it held at its saved point: the records
// after it go with their relations and folder names, on disk too, and numbering goes on there.
TEST_F(ScanResultStoreTest, RecordsAfterACutAreGoneWithTheirFoldersAndRelations) {
  const std::string name = "Pro_Fat_0_cut";
  {
    CScanResultStore store;
    ASSERT_EQ(store.Open(name), 0);
    SmallTree kept(store);                                       // records 1-3
    Add(store, MakeRelationKey(0, 5), "Later", 7, true);         // 4: a folder after the point
    Add(store, MakeRelationKey(1, 7), "late.jpg", 40, false);    // 5: its file
    Add(store, MakeRelationKey(1, 2), "late2.jpg", 41, false);   // 6: in a folder before it
    ASSERT_EQ(store.Flush(), 0);
    EXPECT_EQ(store.TruncateRecords(7), 0) << "nothing to cut";
    EXPECT_EQ(store.RecordCount(), 6u);
    ASSERT_EQ(store.TruncateRecords(3), 0);
    EXPECT_EQ(store.RecordCount(), 3u);
    uint32_t files = 0;
    ASSERT_EQ(store.CountSubtreeFiles(MakeRelationKey(0, 5), &files), 0);
    EXPECT_EQ(files, 2u) << "a.txt and b.jpg";
    EXPECT_EQ(store.Relations().size(), 2u);
  }
  CScanResultStore again;
  ASSERT_EQ(again.Open(name), 0);
  EXPECT_EQ(FileSize(again.RecordPath()), 3 * kRec);
  RecordList root, docs;
  ASSERT_EQ(again.GetFolderItems(MakeRelationKey(0, 5), &root), 0);
  ASSERT_EQ(again.GetFolderItems(MakeRelationKey(1, 2), &docs), 0);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"a.txt", "Docs"}));
  EXPECT_EQ(Names(docs), (std::vector<std::string>{"b.jpg"}));
  ASSERT_EQ(again.FolderNames().size(), 1u);
  EXPECT_STREQ(again.FolderNames()[0].name, "Docs");
  RecordList jpgs;
  again.GetItemsByType(".jpg", &jpgs);
  EXPECT_EQ(Names(jpgs), (std::vector<std::string>{"b.jpg"}));
  EXPECT_EQ(again.NextRecordSlot()->recordIndex, 4u);
}

TEST_F(ScanResultStoreTest, ACutShortLastRecordIsIgnoredAndOverwritten) {
  std::string recordPath;
  {
    CScanResultStore store;
    ASSERT_EQ(store.Open("Fast_0_cut"), 0);
    SmallTree tree(store);
    ASSERT_EQ(store.Flush(), 0);
    recordPath = store.RecordPath();
  }
  ASSERT_EQ(::truncate(recordPath.c_str(), 2 * kRec + 100), 0);

  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_cut"), 0);
  EXPECT_EQ(store.RecordCount(), 2u);
  // Cut at once: a saved scan that is only looked at again holds whole records as well.
  EXPECT_EQ(FileSize(recordPath), 2 * kRec);
  // The relation naming record 3 is gone with it.
  RecordList docs;
  store.GetFolderItems(MakeRelationKey(1, 2), &docs);
  EXPECT_TRUE(docs.empty());
  const uint32_t again = Add(store, MakeRelationKey(1, 2), "c.png", 40, false);
  EXPECT_EQ(again, 3u);
  ASSERT_EQ(store.Flush(), 0);
  EXPECT_EQ(FileSize(recordPath), 3 * kRec);
  FoundFileRecord r;
  ASSERT_EQ(store.ReadRecord(3, &r), 0);
  EXPECT_EQ(RecordName(r), "c.png");
  EXPECT_EQ(r.recordIndex, 3u);
}

TEST_F(ScanResultStoreTest, QueriesSeeWaitingRecordsAndLeaveThemIntact) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_wait"), 0);
  SmallTree tree(store);
  RecordList root;
  ASSERT_EQ(store.GetFolderItems(0, &root), 0);
  EXPECT_EQ(Names(root), (std::vector<std::string>{"a.txt", "Docs"}));
  EXPECT_EQ(FileSize(store.RecordPath()), 0u);  // nothing was flushed by the query
  ASSERT_EQ(store.Flush(), 0);
  const auto bytes = ReadFileBytes(store.RecordPath());
  ASSERT_EQ(bytes.size(), 3 * kRec);
  for (uint32_t i = 0; i < 3; ++i) {
    FoundFileRecord r;
    std::memcpy(&r, bytes.data() + i * kRec, kRec);
    EXPECT_EQ(r.recordIndex, i + 1);
  }
}

// A record learnt better after it was handed out is replaced where it stands: in the file, or
// among the records still waiting to be written; an index the store never gave is refused.
TEST_F(ScanResultStoreTest, ARecordIsRewrittenInTheFileOrWhileWaiting) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Pro_Ntfs_0_rewrite"), 0);
  for (int i = 0; i < 200; ++i) Add(store, MakeRelationKey(0, 5), "x.bin", 100 + i, false);
  const uint32_t waiting = Add(store, MakeRelationKey(0, 5), "y.jpg", 400, false);
  ASSERT_EQ(FileSize(store.RecordPath()), 200 * kRec);  // the first 200 are in the file
  for (const uint32_t index : {1u, 200u, waiting}) {
    SCOPED_TRACE(index);
    FoundFileRecord r;
    ASSERT_EQ(store.ReadRecord(index, &r), 0);
    r.partitionStartSector = 2048;
    r.contentCheck = 0;
    ASSERT_EQ(store.RewriteRecord(index, r), 0);
    FoundFileRecord back;
    ASSERT_EQ(store.ReadRecord(index, &back), 0);
    EXPECT_EQ(back.partitionStartSector, 2048u);
    EXPECT_EQ(back.contentCheck, 0u);
    EXPECT_EQ(back.recordIndex, index);
  }
  FoundFileRecord r;
  ASSERT_EQ(store.ReadRecord(1, &r), 0);
  EXPECT_EQ(store.RewriteRecord(0, r), winerr::kInvalidParameter);
  EXPECT_EQ(store.RewriteRecord(waiting + 1, r), winerr::kInvalidParameter);
  ASSERT_EQ(store.Flush(), 0);
  const auto bytes = ReadFileBytes(store.RecordPath());
  ASSERT_EQ(bytes.size(), 201 * kRec);
  FoundFileRecord last;
  std::memcpy(&last, bytes.data() + 200 * kRec, kRec);
  EXPECT_EQ(last.partitionStartSector, 2048u);
  EXPECT_EQ(RecordName(last), "y.jpg");
}

TEST_F(ScanResultStoreTest, WriteErrorsAreReportedAndNothingIsLost) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_full"), 0);
  for (int i = 0; i < 250; ++i) store.NextRecordSlot();
  {
    // A file-size limit of one record: the disk is full for this process.
    FileSizeLimit full(kRec);
    EXPECT_EQ(store.Flush(), winerr::kDiskFull);
    // The records are still there for the queries and for a later flush.
    FoundFileRecord r;
    ASSERT_EQ(store.ReadRecord(250, &r), 0);
    EXPECT_EQ(r.recordIndex, 250u);
    EXPECT_EQ(store.Close(), winerr::kDiskFull);
  }
}

// Links planted under the names of a scan's files never lead the writes elsewhere.
TEST_F(ScanResultStoreTest, LinksPlantedInTheScanFolderAreNeverWrittenThrough) {
  ScratchDir outside;
  const std::string folder = ScanHistoryStore::Instance().GetScanFolder();
  ASSERT_EQ(CreateFolderWithParents(folder.substr(0, folder.size() - 1)), 0);
  const std::string victim = outside.File("victim");
  WriteFileBytes(victim, {'k', 'e', 'e', 'p'});

  ASSERT_EQ(::symlink(victim.c_str(), (folder + "Fast_0_link").c_str()), 0);
  CScanResultStore linked;
  EXPECT_EQ(linked.Open("Fast_0_link"), winerr::kAccessDenied);

  ASSERT_EQ(::symlink(victim.c_str(), (folder + "Fast_0_rel_Relation.tmp").c_str()), 0);
  ASSERT_EQ(::symlink(victim.c_str(), (folder + "Fast_0_rel_DirInfo.tmp").c_str()), 0);
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_rel"), 0);
  SmallTree tree(store);
  EXPECT_EQ(store.Close(), 0);
  EXPECT_EQ(FileText(victim), "keep");
  struct stat st {};
  ASSERT_EQ(::lstat((folder + "Fast_0_rel_Relation").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_GT(FileSize(folder + "Fast_0_rel_Relation"), 0u);
}

TEST_F(ScanResultStoreTest, FailedPicturesAreHiddenButFailedDocumentsAreNot) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_pics"), 0);
  const RelationKey root = MakeRelationKey(0, 2);
  Add(store, root, "bad.JPG", 10, false, 0);
  Add(store, root, "bad.doc", 11, false, 0);
  Add(store, root, "good.jpg", 12, false, 1);
  RecordList list;
  store.GetFolderItems(root, &list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"bad.doc", "good.jpg"}));
  RecordList typed;
  store.GetItemsByType(".jpg.doc", &typed);
  EXPECT_EQ(Names(typed), (std::vector<std::string>{"bad.doc", "good.jpg"}));
}

// Records of one extension each get their own verdict: the content check is the record's, and
// a folder named like a file stays out, whichever of them comes first.
TEST_F(ScanResultStoreTest, EveryRecordOfAnExtensionIsJudgedOnItsOwn) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_same_ext"), 0);
  const RelationKey root = MakeRelationKey(0, 2);
  Add(store, root, "b1.jpg", 10, false, 0);
  Add(store, root, "b2.jpg", 11, false, 1);
  Add(store, root, "b3.jpg", 12, true);
  Add(store, root, "b4.jpg", 13, false, 0);
  Add(store, root, "b5.jpg", 14, false, 1);
  Add(store, root, "c1.doc", 15, false, 0);
  RecordList list;
  EXPECT_EQ(store.GetItemsByType(".jpg.doc", &list), 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"b2.jpg", "b5.jpg", "c1.doc"}));
}

TEST_F(ScanResultStoreTest, TypeQueryFollowsTheExtensionRules) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_types"), 0);
  const RelationKey root = MakeRelationKey(0, 2);
  for (const char* n : {"x.JPG", "noext", "a.qqq", "b.jp", "dot.", "c.mp3"})
    Add(store, root, n, 0, false);
  Add(store, root, "folder.jpg", 77, true);

  struct Case {
    const char* filter;
    std::vector<std::string> names;
  } cases[] = {
      {".jpg", {"b.jp", "x.JPG"}},  // ".jp" occurs in ".jpg": the substring rule stands
      {".mp3", {"c.mp3"}},
      {".other", {"a.qqq", "noext"}},
      {".jpg.other", {"a.qqq", "b.jp", "noext", "x.JPG"}},
  };
  for (const auto& c : cases) {
    RecordList list;
    EXPECT_EQ(store.GetItemsByType(c.filter, &list), 1);
    EXPECT_EQ(Names(list), c.names) << c.filter;
  }
}

int StopAtFirstPiece(void* context, int32_t percent, int32_t) {
  *static_cast<int32_t*>(context) = percent;
  return CancelCode;
}

TEST_F(ScanResultStoreTest, TypeQueryStopsOnTheCallbackAndLimitsOtherFiles) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("File_Type_0_big"), 0);
  Add(store, MakeRelationKey(0, 2), "a.qqq", 0, false);
  for (int i = 0; i < 399; ++i) store.NextRecordSlot();
  int32_t percent = -1;
  store.SetListProgressCallback(StopAtFirstPiece, &percent);
  RecordList list;
  EXPECT_EQ(store.GetItemsByType(".other", &list), CancelCode);
  EXPECT_EQ(percent, 50);
  store.SetListProgressCallback(nullptr, nullptr);
  const std::string path = store.RecordPath();
  store.Close();

  // A record file of 128 MiB (387,913 records) lists no "other" files: a sparse file of empty
  // records, which would all be "other" files below the limit.
  const off_t limitRecords = (CScanResultStore::kOtherLimitBytes + kRec - 1) / kRec;
  ASSERT_EQ(::truncate(path.c_str(), limitRecords * kRec), 0);
  CScanResultStore big;
  ASSERT_EQ(big.Open("File_Type_0_big"), 0);
  list.clear();
  EXPECT_EQ(big.GetItemsByType(".other.qqq", &list), 1);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"a.qqq"}));
  list.clear();
  big.GetItemsByType(".other", &list);
  EXPECT_TRUE(list.empty());
}

TEST_F(ScanResultStoreTest, FolderCyclesEndPathsAndSubtreeWalks) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Pro_Fat_0_cycle"), 0);
  // Damaged FAT: folder A (cluster 10) lies in B (cluster 11), and B lies in A.
  const uint32_t a = Add(store, MakeRelationKey(2, 11), "A", 10, true);
  const uint32_t b = Add(store, MakeRelationKey(1, 10), "B", 11, true);
  const uint32_t file = Add(store, MakeRelationKey(1, 10), "f.txt", 50, false);
  (void)a, (void)b;
  FoundFileRecord rec;
  ASSERT_EQ(store.ReadRecord(file, &rec), 0);
  std::string path;
  ASSERT_EQ(store.GetItemPath(&rec, &path), 0);
  EXPECT_EQ(path, "B\\A\\");

  // The same folder listed twice in one parent is walked once.
  const RelationKey top = MakeRelationKey(0, 2);
  Add(store, top, "S", 20, true);
  Add(store, top, "S", 20, true);
  for (int i = 0; i < 3; ++i) Add(store, MakeRelationKey(1, 20), "x.bin", 60 + i, false);
  uint32_t count = 0;
  ASSERT_EQ(store.CountSubtreeFiles(top, &count), 0);
  EXPECT_EQ(count, 3u);
}

TEST_F(ScanResultStoreTest, ParentChainFindsUnnamedFoldersAndStopsAtARoot) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_chain"), 0);
  // The root names itself as its own parent.
  Add(store, MakeRelationKey(0, 5), "root", 5, true);
  // A folder filed without a name is found among the records.
  FoundFileRecord* sub = store.NextRecordSlot();
  const uint32_t subIndex = sub->recordIndex;
  SetRecordName(sub, "Sub");
  sub->isFolder = 1;
  sub->itemId = 40;
  store.AddRelation(MakeRelationKey(1, 5), subIndex, 40, nullptr);
  ASSERT_EQ(store.Flush(), 0);
  const uint32_t f = Add(store, MakeRelationKey(2, 40), "f.txt", 41, false);
  FoundFileRecord rec;
  store.ReadRecord(f, &rec);
  std::string path;
  store.GetItemPath(&rec, &path);
  EXPECT_EQ(path, "root\\Sub\\");
  // A parent that is nowhere: the chain ends with 87.
  const uint32_t orphan = Add(store, MakeRelationKey(3, 999), "o.txt", 42, false);
  store.ReadRecord(orphan, &rec);
  RecordList chain;
  EXPECT_EQ(store.GetParentChain(&rec, &chain), winerr::kInvalidParameter);
  EXPECT_EQ(store.GetParentChain(nullptr, &chain), winerr::kInvalidParameter);
}

TEST_F(ScanResultStoreTest, CompanionFilesAreReplacedWholeAndOnlyWhenChanged) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_companions"), 0);
  // An older, longer relation file whose tail does not parse.
  WriteFileBytes(store.RelationPath(), std::vector<uint8_t>(4000, 'z'));
  store.Close();
  ASSERT_EQ(store.Open("Fast_0_companions"), 0);
  SmallTree tree(store);
  ASSERT_EQ(store.Flush(), 0);
  EXPECT_EQ(FileText(store.RelationPath()), " | 5 - [1,2] | 4294967298 - [3]");

  // Unchanged relations are not written again.
  struct stat before {};
  ::stat(store.RelationPath().c_str(), &before);
  ::unlink(store.RelationPath().c_str());
  ASSERT_EQ(store.Flush(), 0);
  EXPECT_FALSE(std::filesystem::exists(store.RelationPath()));
}

// The companions are made durable together; one that cannot be replaced does not hold back the
// other, is reported, and is written by the next flush.
TEST_F(ScanResultStoreTest, ACompanionThatCannotBeReplacedIsWrittenByTheNextFlush) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_blocked"), 0);
  SmallTree tree(store);
  // Something that is no file sits where the relation file's temporary file goes.
  const std::string blocker = store.RelationPath() + ".tmp";
  ASSERT_TRUE(std::filesystem::create_directory(blocker));
  EXPECT_NE(store.Flush(), 0);
  EXPECT_FALSE(std::filesystem::exists(store.RelationPath()));
  EXPECT_EQ(std::filesystem::file_size(store.DirInfoPath()), sizeof(DirInfoRecord));
  EXPECT_EQ(std::filesystem::file_size(store.RecordPath()), 3u * CScanResultStore::kRecordBytes);

  std::filesystem::remove(blocker);
  ASSERT_EQ(store.Flush(), 0);
  EXPECT_EQ(FileText(store.RelationPath()), " | 5 - [1,2] | 4294967298 - [3]");
  EXPECT_FALSE(std::filesystem::exists(blocker));
}

TEST_F(ScanResultStoreTest, DuringAScanCompanionsAreSavedByInterval) {
  CScanResultStore store;
  ASSERT_EQ(store.Open("Fast_0_interval"), 0);
  for (int i = 0; i < 450; ++i) Add(store, MakeRelationKey(0, 2), "f.txt", 0, false);
  // Default interval: nothing but records reached the disk yet.
  EXPECT_FALSE(std::filesystem::exists(store.RelationPath()));
  store.SetSaveInterval(std::chrono::milliseconds(0));
  for (int i = 0; i < 200; ++i) Add(store, MakeRelationKey(0, 2), "f.txt", 0, false);
  ASSERT_TRUE(std::filesystem::exists(store.RelationPath()));
  // What a crash now would leave: every saved relation names a saved record.
  CScanResultStore crashed;
  ASSERT_EQ(crashed.OpenInFolder(ScanHistoryStore::Instance().GetScanFolder(), "Fast_0_interval"), 0);
  uint32_t count = 0;
  crashed.CountSubtreeFiles(0, &count);
  EXPECT_GE(count, 600u);
  EXPECT_LE(count, crashed.RecordCount());
}

TEST_F(ScanResultStoreTest, BadNamesAreRefused) {
  CScanResultStore store;
  for (const char* n : {"", ".", "..", "../x", "a/b"}) EXPECT_EQ(store.Open(n), 87) << n;
  EXPECT_FALSE(store.IsOpen());
}

}  // namespace

// Folders made on the way to a scan folder are named once, for the caller to sync after its
// files; a folder that was already there is not. What was saved is whole when read anew.
TEST_F(ScanResultStoreTest, ANewScanFolderIsKeptWholeWithTheFoldersMadeForIt) {
  const std::string log = GetScanLogFolder();
  std::vector<std::string> made;
  ASSERT_EQ(CreateFolderWithParents(log + "/7/", &made), 0);
  EXPECT_EQ(made, (std::vector<std::string>{home_.path(), GetDataFolder(), log}));
  ASSERT_EQ(CreateFolderWithParents(log + "/7/deeper", &made), 0);
  EXPECT_EQ(made.back(), log + "/7") << "added once, after what was there";
  const size_t listed = made.size();
  ASSERT_EQ(CreateFolderWithParents(log + "/7/deeper", &made), 0);
  EXPECT_EQ(made.size(), listed) << "nothing made, nothing to sync";

  for (const char* folder : {"/8/", "/7/"}) {
    SCOPED_TRACE(folder);
    CScanResultStore store;
    ASSERT_EQ(store.OpenInFolder(log + folder, "Fast_0_kept"), 0);
    SmallTree tree(store);
    ASSERT_EQ(store.Flush(), 0);
    ASSERT_EQ(store.Close(), 0);
    CScanResultStore again;
    ASSERT_EQ(again.OpenInFolder(log + folder, "Fast_0_kept"), 0);
    EXPECT_EQ(again.RecordCount(), 3u);
    EXPECT_EQ(FileText(again.RelationPath()), " | 5 - [1,2] | 4294967298 - [3]");
    EXPECT_EQ(FileSize(again.DirInfoPath()), sizeof(DirInfoRecord));
  }
}
