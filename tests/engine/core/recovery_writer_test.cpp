// The one recovery writer: its own edges over a source held in memory, and the behaviour that
// every engine now shares, as a table over the engines of real deep scans.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/recovery_engine_stubs.h"
#include "engine/core/recovery_output.h"
#include "engine/core/recovery_writer.h"
#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "platform/file_identity.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "recovery_support.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// An engine whose source is bytes in memory, in units of 512 bytes, noting every request.
class MemorySource : public CRecoveryEngineStubs, public RecoverySource {
 public:
  explicit MemorySource(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  uint32_t ReadUnitBytes() const override { return 512; }
  int32_t ReadSource(uint64_t offset, uint8_t* buffer, size_t length, size_t* got) override {
    reads.push_back({offset, length});
    *got = offset >= bytes_.size() ? 0 : std::min<uint64_t>(length, bytes_.size() - offset);
    if (*got > 0) std::memcpy(buffer, bytes_.data() + offset, *got);
    return winerr::kSuccess;  // a short read past the end, as a disk's last sector
  }
  void WillReadSource(uint64_t offset, uint64_t length) override { hints.push_back({offset, length}); }
  int32_t PlanRecovery(const FoundFileRecord&, RecoveryPlan* out) override {
    *out = plan;
    return winerr::kSuccess;
  }

  RecoveryPlan plan;
  std::vector<std::pair<uint64_t, uint64_t>> reads;
  std::vector<std::pair<uint64_t, uint64_t>> hints;

 private:
  std::vector<uint8_t> bytes_;
};

struct Reports {
  std::vector<std::pair<int32_t, uint32_t>> calls;  // percent, error
  std::vector<std::string> paths;
  int32_t cancelAfter = -1;

  static int32_t Callback(void* self, int32_t percent, int32_t, uint32_t error, const char* path) {
    auto* r = static_cast<Reports*>(self);
    r->calls.emplace_back(percent, error);
    r->paths.emplace_back(path);
    return static_cast<int32_t>(r->calls.size()) == r->cancelAfter ? CancelCode : 0;
  }
  size_t Finals() const {
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.first == 100; }));
  }
};

FoundFileRecord FileRecord(const char* name) {
  FoundFileRecord r;
  ClearRecord(&r);
  SetRecordName(&r, name);
  return r;
}

// The recover run's way over a source of the test's own: the file or folder made new in
// `folder`, the writer writing into it, the file settled by the run's rule. *path: what was made.
int32_t WriteLikeTheRun(IFileRecoveryParse* engine, RecoverySource* source,
                        const FoundFileRecord& record, const std::string& folder, uint32_t depth,
                        RecoverProgressCallback callback, void* context, std::string* path = nullptr) {
  OutputFile file;
  RecoveryOutput output;
  std::string made;
  int32_t rc = MakeRecoveryOutput(record, folder, RecordName(record), &file, &output, &made);
  if (path != nullptr) *path = made;
  if (rc != 0) return rc;
  output.depth = depth;
  rc = RecoverFoundItemInto(engine, source, &record, &output, callback, context);
  if (!record.isFolder) SettleRecoveryFile(&file, record, rc != 0, true);
  return rc;
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
  return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n);
}

// Each case: a plan over a 10 MiB source, what the file holds afterwards and the result.
TEST(RecoveryWriter, PlansBecomeFilesOrStopAtTheirFirstFault) {
  const std::vector<uint8_t> disk = RandomBytes(10u << 20, 7);
  const size_t end = disk.size();
  struct Case {
    const char* what;
    std::function<void(RecoveryPlan*)> build;
    std::vector<uint8_t> expected;
    int32_t result;
  };
  std::vector<uint8_t> mixed = Slice(disk, 1000, 3000);
  mixed.insert(mixed.end(), 4096, 0);
  const uint8_t resident[] = {'a', 'b', 'c'};
  mixed.insert(mixed.end(), resident, resident + 3);
  std::vector<uint8_t> joined = Slice(disk, 0, 2048);
  const std::vector<uint8_t> second = Slice(disk, 8192, 512);
  joined.insert(joined.end(), second.begin(), second.end());
  const Case cases[] = {
      {"zero length", [](RecoveryPlan* p) { p->SetLength(0); }, {}, 0},
      {"unaligned source, zeros and held bytes",
       [&](RecoveryPlan* p) {
         p->AddSource(1000, 3000);
         p->AddZeros(4096);
         p->AddBytes(resident, 3);
         p->SetLength(3000 + 4096 + 3);
       },
       mixed, 0},
      {"past the source's end: what the source had, then a read fault",
       [&](RecoveryPlan* p) {
         p->AddSource(end - 512, 4096);
         p->SetLength(4096);
       },
       Slice(disk, end - 512, 512), winerr::kReadFault},
      {"wholly past the end",
       [&](RecoveryPlan* p) {
         p->AddSource(end + 512, 512);
         p->SetLength(512);
       },
       {}, winerr::kReadFault},
      {"an overlapping range ends the plan: kFileCorrupt after what came before",
       [&](RecoveryPlan* p) {
         EXPECT_TRUE(p->AddSource(0, 2048));
         EXPECT_FALSE(p->AddSource(1024, 2048));
         EXPECT_FALSE(p->AddSource(0, 1));
         EXPECT_TRUE(p->AddSource(8192, 512));
         p->SetLength(2048 + 2048 + 512);
       },
       joined, winerr::kFileCorrupt},
      {"the plan's own shortfall",
       [&](RecoveryPlan* p) {
         p->AddSource(0, 512);
         p->SetLength(1024);
         p->EndWith(winerr::kReadFault);
       },
       Slice(disk, 0, 512), winerr::kReadFault},
      {"length below the extents",
       [&](RecoveryPlan* p) {
         p->AddSource(0, 4096);
         p->SetLength(100);
       },
       Slice(disk, 0, 100), 0},
  };
  ScratchDir out;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemorySource source(disk);
    c.build(&source.plan);
    const FoundFileRecord record = FileRecord("f.bin");
    const std::string folder = out.File("case" + std::to_string(++n));
    const std::string path = folder + "/f.bin";
    Reports reports;
    EXPECT_EQ(WriteLikeTheRun(&source, &source, record, folder, 0, &Reports::Callback, &reports), c.result);
    EXPECT_EQ(ReadFileBytes(path), c.expected);
    // One final report per file, with its result.
    ASSERT_EQ(reports.Finals(), 1u);
    EXPECT_EQ(reports.calls.back(), std::make_pair(100, static_cast<uint32_t>(c.result)));
    EXPECT_EQ(reports.paths.back(), path);
  }
}

TEST(RecoveryWriter, ReadsInLargeRequestsAndAsksForTheNextAhead) {
  const std::vector<uint8_t> disk = RandomBytes(12u << 20, 3);
  MemorySource source(disk);
  // Two adjacent ranges join into one; a separate one follows.
  source.plan.AddSource(0, 6u << 20);
  source.plan.AddSource(6u << 20, 3u << 20);
  source.plan.AddSource(10u << 20, 1u << 20);
  source.plan.SetLength(10u << 20);
  ASSERT_EQ(source.plan.extents().size(), 2u);
  ScratchDir out;
  const FoundFileRecord record = FileRecord("big.bin");
  ASSERT_EQ(WriteLikeTheRun(&source, &source, record, out.path(), 0, nullptr, nullptr), 0);
  const std::vector<std::pair<uint64_t, uint64_t>> reads = {
      {0, 4u << 20}, {4u << 20, 4u << 20}, {8u << 20, 1u << 20}, {10u << 20, 1u << 20}};
  EXPECT_EQ(source.reads, reads);
  // Each read but the last announces the one after it.
  const std::vector<std::pair<uint64_t, uint64_t>> ahead(reads.begin() + 1, reads.end());
  EXPECT_EQ(source.hints, ahead);
  std::vector<uint8_t> expected = Slice(disk, 0, 9u << 20);
  const std::vector<uint8_t> tail = Slice(disk, 10u << 20, 1u << 20);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFileBytes(out.File("big.bin")), expected);
}

TEST(RecoveryWriter, ACancelKeepsWhatWasWrittenAndAFullDiskLeavesNoPartOfTheFile) {
  const std::vector<uint8_t> disk = RandomBytes(10u << 20, 5);
  ScratchDir out;
  const FoundFileRecord record = FileRecord("f.bin");
  {
    MemorySource source(disk);
    source.plan.AddSource(0, disk.size());
    source.plan.SetLength(disk.size());
    Reports reports;
    reports.cancelAfter = 1;  // the first piece's report
    EXPECT_EQ(WriteLikeTheRun(&source, &source, record, out.File("cancel"), 0, &Reports::Callback, &reports),
              CancelCode);
    EXPECT_EQ(reports.Finals(), 0u);
    EXPECT_EQ(ReadFileBytes(out.File("cancel/f.bin")), Slice(disk, 0, 4u << 20));
  }
  {
    MemorySource source(disk);
    source.plan.AddSource(0, disk.size());
    source.plan.SetLength(disk.size());
    Reports reports;
    int32_t rc = 0;
    {
      FileSizeLimit limit(1u << 20);
      rc = WriteLikeTheRun(&source, &source, record, out.File("full"), 0, &Reports::Callback, &reports);
    }
    EXPECT_EQ(rc, winerr::kDiskFull);
    EXPECT_EQ(reports.calls, (std::vector<std::pair<int32_t, uint32_t>>{{100, winerr::kDiskFull}}));
    // What the disk could not take goes: no half-written file stays behind its failed report.
    EXPECT_FALSE(fs::exists(out.File("full/f.bin")));
  }
}

// An engine whose source is an image file on disk, read as every engine reads one; `copy`
// off, the bytes go the way of reading and writing only.
class ImageSource : public CRecoveryEngineStubs, public DiskRecoverySource {
 public:
  uint32_t ReadUnitBytes() const override { return 512; }
  int32_t ReadSource(uint64_t offset, uint8_t* buffer, size_t length, size_t* got) override {
    ++reads;
    return DiskRecoverySource::ReadSource(offset, buffer, length, got);
  }
  size_t CopySource(uint64_t offset, size_t length, OutputFile* file) override {
    return copy ? DiskRecoverySource::CopySource(offset, length, file) : 0;
  }
  int32_t PlanRecovery(const FoundFileRecord&, RecoveryPlan* out) override {
    *out = plan;
    return winerr::kSuccess;
  }

  DiskHandle disk;
  RecoveryPlan plan;
  bool copy = true;
  int reads = 0;

 private:
  DiskHandle* RecoveryDisk() override { return &disk; }
};

// The copy inside the system gives each file what reading and writing give, with the same
// result and reports, over an image whose length is no whole number of sectors and a disk
// with a bad sector.
TEST(RecoveryWriter, TheCopyInsideTheSystemWritesWhatReadingAndWritingWrite) {
  ScratchDir out;
  const std::vector<uint8_t> bytes = RandomBytes((10u << 20) + 300, 11);
  const std::string image = out.File("source.img");
  WriteFileBytes(image, bytes);
  const uint64_t whole = bytes.size() / 512 * 512;
  constexpr int32_t kDisk = 97;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDisk, image, 512), 0);
  ASSERT_EQ(DiskRegistry::Instance().SetUnreadableSectors(kDisk, {{6000, 2}}), 0);
  const uint8_t held[] = {'x', 'y'};
  struct Case {
    const char* what;
    bool badDisk;
    std::function<void(RecoveryPlan*)> build;
    std::vector<uint8_t> expected;
    int32_t result;
    uint64_t sizeLimit = 0;
    int32_t cancelAfter = -1;
  };
  std::vector<uint8_t> pieces = Slice(bytes, 1001, (3u << 20) + 5);
  pieces.insert(pieces.end(), 700, 0);
  const std::vector<uint8_t> second = Slice(bytes, (5u << 20) + 17, 1u << 20);
  pieces.insert(pieces.end(), second.begin(), second.end());
  pieces.insert(pieces.end(), held, held + 2);
  const auto all = [&](RecoveryPlan* p) {
    p->AddSource(0, whole);
    p->SetLength(whole);
  };
  const Case cases[] = {
      {"unaligned pieces, zeros and held bytes",
       false,
       [&](RecoveryPlan* p) {
         p->AddSource(1001, (3u << 20) + 5);
         p->AddZeros(700);
         p->AddSource((5u << 20) + 17, 1u << 20);
         p->AddBytes(held, 2);
         p->SetLength(pieces.size());
       },
       pieces, 0},
      {"past the last whole sector", false,
       [&](RecoveryPlan* p) {
         p->AddSource(whole - 1500, 4096);
         p->SetLength(4096);
       },
       Slice(bytes, whole - 1500, 1500), winerr::kReadFault},
      {"a bad sector on the way keeps what came before it", true,
       [&](RecoveryPlan* p) {
         p->AddSource((2u << 20) + 100, 3u << 20);
         p->SetLength(3u << 20);
       },
       Slice(bytes, (2u << 20) + 100, 6000 * 512 - ((2u << 20) + 100)), winerr::kReadFault},
      {"a full disk leaves no file", false, all, {}, winerr::kDiskFull, (1u << 20) + 3},
      {"a cancel after the first piece", false, all, Slice(bytes, 0, kRecoveryRequestBytes),
       CancelCode, 0, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    for (const bool copy : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (copy ? ", copied" : ", read and written"));
      ImageSource source;
      source.copy = copy;
      ASSERT_EQ(c.badDisk ? OpenPhysicalDisk(&source.disk, kDisk) : OpenImageFile(&source.disk, image), 0);
      c.build(&source.plan);
      const FoundFileRecord record = FileRecord("f.bin");
      const std::string folder = out.File("case" + std::to_string(++n));
      const std::string path = folder + "/f.bin";
      Reports reports;
      reports.cancelAfter = c.cancelAfter;
      int32_t rc = 0;
      {
        std::unique_ptr<FileSizeLimit> limit;
        if (c.sizeLimit != 0) limit = std::make_unique<FileSizeLimit>(c.sizeLimit);
        rc = WriteLikeTheRun(&source, &source, record, folder, 0, &Reports::Callback, &reports);
      }
      EXPECT_EQ(rc, c.result);
      if (c.result == winerr::kDiskFull) {
        EXPECT_FALSE(fs::exists(path));
      } else {
        EXPECT_EQ(ReadFileBytes(path), c.expected);
      }
      EXPECT_EQ(reports.Finals(), c.result == CancelCode ? 0u : 1u);
      // Whole pieces of a sound source never pass through the process.
      if (copy && c.result == 0) {
        EXPECT_EQ(source.reads, 0);
      }
    }
  }
  DiskRegistry::Instance().Unregister(kDisk);
}

// A folder "top" holding the folder "sub" and a file; "sub" holds two files.
class TreeSource : public MemorySource {
 public:
  TreeSource() : MemorySource(RandomBytes(4096, 9)) {
    plan.AddSource(0, 4096);
    plan.SetLength(4096);
  }
  int32_t GetFolderItems(const FoundFileRecord* folder, uint32_t, RecordList* out) override {
    FoundFileRecord sub = FileRecord("sub");
    sub.isFolder = 1;
    sub.itemId = 2;
    if (folder->itemId == 1) *out = {sub, FileRecord("a.bin")};
    if (folder->itemId == 2) *out = {FileRecord("b.bin"), FileRecord("c.bin")};
    return 0;
  }
};

// Below the chosen folder no link is followed, also not one put in place of a folder the
// walk made itself: the files meant for it fail, and nothing lands where the link points.
TEST(RecoveryWriter, AFolderSwappedForALinkDuringAFolderTreeTakesNoFile) {
  ScratchDir out;
  const std::string target = out.File("target");
  const std::string elsewhere = out.File("elsewhere");
  fs::create_directories(target);
  fs::create_directories(elsewhere);
  TreeSource source;
  FoundFileRecord top = FileRecord("top");
  top.isFolder = 1;
  top.itemId = 1;
  struct Swap : Reports {
    std::string sub, aside, elsewhere;
    static int32_t Callback(void* self, int32_t percent, int32_t scale, uint32_t error, const char* path) {
      auto* s = static_cast<Swap*>(self);
      if (fs::is_directory(fs::symlink_status(s->sub))) {  // the first file's report
        fs::rename(s->sub, s->aside);
        fs::create_directory_symlink(s->elsewhere, s->sub);
      }
      return Reports::Callback(self, percent, scale, error, path);
    }
  } swap;
  swap.sub = target + "/top/sub";
  swap.aside = out.File("aside");
  swap.elsewhere = elsewhere;
  int32_t rc = 0;
  {
    const OutputRoot root(target);
    rc = WriteLikeTheRun(&source, &source, top, target, 1, &Swap::Callback, &swap);
  }
  EXPECT_EQ(rc, winerr::kStoppedOnSymlink);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(fs::is_empty(swap.aside));
  EXPECT_EQ(fs::file_size(target + "/top/a.bin"), 4096u);
  ASSERT_EQ(swap.calls.size(), 3u);
  EXPECT_EQ(swap.calls[1], std::make_pair(100, static_cast<uint32_t>(winerr::kStoppedOnSymlink)));
  EXPECT_EQ(swap.paths[1], target + "/top/sub/b.bin");
}

// ---------------------------------------------------------------- every engine alike

struct EngineFiles {
  std::unique_ptr<IFileRecoveryParse> engine;
  std::map<uint8_t, FoundFileRecord> fileOfKind;    // a file of each engine, with data
  // A folder of each engine with 2 or more files, and the depth its children are filed at.
  std::map<uint8_t, std::pair<FoundFileRecord, uint32_t>> folderOfKind;
};

void Collect(IFileRecoveryParse& engine, const FoundFileRecord* folder, uint32_t depth, EngineFiles* out) {
  RecordList children;
  if (engine.GetFolderItems(folder, depth, &children) != 0) return;
  int files = 0;
  for (const FoundFileRecord& child : children) {
    if (child.isFolder) {
      if (depth < 8) Collect(engine, &child, depth + 1, out);
    } else if (child.size > 0) {
      ++files;
      out->fileOfKind.emplace(child.engineKind, child);
    }
  }
  if (folder != nullptr && files >= 2) out->folderOfKind.emplace(folder->engineKind, std::make_pair(*folder, depth));
}

// The image's engine, scanned, with a file and a folder of each engine kind collected.
bool ScanAndCollect(const std::string& image, uint16_t letter, int32_t mode, EngineFiles* found) {
  found->engine = CreateEngineForImage(image, letter, mode);
  if (found->engine == nullptr || found->engine->Scan(nullptr) != 0) return false;
  Collect(*found->engine, nullptr, 0, found);
  return true;
}

// The NTFS image without the first records of its $MFT: the deep NTFS engine lists its files.
std::string NtfsWithoutMftStart(const std::string& dir) {
  const std::string image = CopyFixtureToTemp("ntfs.img", dir);
  const auto info = LoadInfo("ntfs.img");
  const uint64_t at = std::stoull(info.at("mft_lcn")) * std::stoull(info.at("cluster_size"));
  PatchFile(image, at, std::vector<uint8_t>(16 * std::stoull(info.at("mft_record_size")), 0));
  return image;
}

TEST(RecoveryWriter, EveryEngineWritesANewFileBesideAnOlderOneAndReportsEachFileOnce) {
  REQUIRE_FIXTURE("fat32.img");
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  ScratchDir out;
  std::map<uint8_t, int> files;
  std::map<uint8_t, int> folders;
  for (const std::string& image :
       {FixturePath("fat32.img"), FixturePath("ntfs.img"), NtfsWithoutMftStart(out.path())}) {
    EngineFiles found;
    ASSERT_TRUE(ScanAndCollect(image, 1001, kScanModeDeep, &found));
    for (const auto& [kind, record] : found.fileOfKind) {
      SCOPED_TRACE(image + " engine kind " + std::to_string(kind));
      ++files[kind];
      // An older, longer file of the name stays as it was; the recovered one is made new
      // beside it, and no other name is made.
      const std::string folder = out.File(std::to_string(files.size()) + "_" + std::to_string(kind));
      const std::string older = JoinPath(folder, MakeSafeFileName(RecordName(record)));
      const uint64_t size = record.size;
      fs::create_directories(folder);
      WriteFileBytes(older, std::vector<uint8_t>(size + 5000, 0xAB));
      Reports reports;
      found.engine->SetProgressCallback(nullptr, &Reports::Callback, &reports, 100);
      const RecoveredItem made = RecoverLikeTheRun(*found.engine, record, folder);
      EXPECT_EQ(made.result, 0);
      EXPECT_EQ(made.path, JoinPath(folder, NumberedFileName(MakeSafeFileName(RecordName(record)), 1)));
      EXPECT_EQ(fs::file_size(made.path), size);
      EXPECT_EQ(ReadFileBytes(older), std::vector<uint8_t>(size + 5000, 0xAB));
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);
      EXPECT_EQ(reports.Finals(), 1u);
      EXPECT_EQ(reports.calls.back(), std::make_pair(100, 0u));
      EXPECT_EQ(reports.paths.back(), made.path);
    }
    for (const auto& [kind, folder] : found.folderOfKind) {
      SCOPED_TRACE(image + " folder of engine kind " + std::to_string(kind));
      ++folders[kind];
      // A full disk ends a folder's recovery at its first file.
      const std::string dest = out.File("full_" + std::to_string(folders.size()) + "_" + std::to_string(kind));
      Reports reports;
      found.engine->SetProgressCallback(nullptr, &Reports::Callback, &reports, 100);
      int32_t rc = 0;
      {
        FileSizeLimit limit(1);
        rc = RecoverLikeTheRun(*found.engine, folder.first, dest, folder.second).result;
      }
      EXPECT_EQ(rc, winerr::kDiskFull);
      ASSERT_EQ(reports.Finals(), 1u);
      EXPECT_EQ(reports.calls.back(), std::make_pair(100, static_cast<uint32_t>(winerr::kDiskFull)));
      EXPECT_FALSE(fs::exists(reports.paths.back())) << reports.paths.back();
    }
  }
  // Files of all five engines, folders of the four that have folders.
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(folders.size(), 4u);
}

// Every entry below `folder` by its path there: a file's SHA-256, or "folder".
std::map<std::string, std::string> TreeBelow(const std::string& folder) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().string().substr(folder.size());
    tree[name] = entry.is_directory() ? "folder" : Sha256OfFile(entry.path().string());
  }
  return tree;
}

// The recover run's way: the caller makes the file or folder below its root and the engine
// only writes into it. The file gets the data and no other name is made; a folder's subtree
// is what the tests' own recovery gives; with the root made as the identity of its owner (a user,
// when run as root), every file and folder made below it is that user's.
TEST(RecoveryWriter, EveryEngineWritesIntoWhatItIsHandedAndEverythingMadeIsTheOwners) {
  REQUIRE_FIXTURE("fat32.img");
  REQUIRE_FIXTURE("ntfs.img");
  ScopedDataHome home;
  ScratchDir out;
  ASSERT_EQ(chmod(out.path().c_str(), 0755), 0);  // the user reaches the folder it owns
  const uid_t user = RunningAsRoot() ? 65534 : geteuid();
  const gid_t group = RunningAsRoot() ? 65534 : getegid();
  std::map<uint8_t, int> files;
  std::map<uint8_t, int> folders;
  int images = 0;
  for (const std::string& image :
       {FixturePath("fat32.img"), FixturePath("ntfs.img"), NtfsWithoutMftStart(out.path())}) {
    EngineFiles found;
    ASSERT_TRUE(ScanAndCollect(image, 1001, kScanModeDeep, &found));
    const std::string target = out.File("into" + std::to_string(++images));
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    ASSERT_EQ(chown(target.c_str(), user, group), 0);
    const OutputRoot root(target, FolderWay(target));
    for (const auto& [kind, record] : found.fileOfKind) {
      SCOPED_TRACE(image + " engine kind " + std::to_string(kind));
      ++files[kind];
      OutputFile file;
      std::string path;
      ASSERT_EQ(CreateUniqueFile(target, RecordName(record), &file, &path), 0);
      RecoveryOutput output;
      output.file = &file;
      Reports reports;
      found.engine->SetProgressCallback(nullptr, &Reports::Callback, &reports, 100);
      EXPECT_EQ(found.engine->RecoverInto(&record, &output), 0);
      EXPECT_FALSE(file.IsOpen());
      EXPECT_EQ(file.bytesWritten(), record.size);
      EXPECT_EQ(fs::file_size(path), record.size);
      EXPECT_EQ(reports.Finals(), 1u);
      EXPECT_EQ(reports.paths.back(), path);
    }
    found.engine->SetProgressCallback(nullptr, nullptr, nullptr, 100);
    for (const auto& [kind, folder] : found.folderOfKind) {
      SCOPED_TRACE(image + " folder of engine kind " + std::to_string(kind));
      const std::string name = std::to_string(kind) + "_" + std::to_string(++folders[kind]);
      const RecoveredItem byHelper =
          RecoverLikeTheRun(*found.engine, folder.first, JoinPath(target, "by_helper_" + name),
                            folder.second);
      ASSERT_EQ(byHelper.result, 0);
      RecoveryOutput output;
      output.folder = JoinPath(target, name);
      output.depth = folder.second;
      ASSERT_EQ(CreateNewOutputFolder(output.folder), 0);
      EXPECT_EQ(found.engine->RecoverInto(&folder.first, &output), 0);
      const std::map<std::string, std::string> tree = TreeBelow(output.folder);
      EXPECT_GE(tree.size(), 2u);
      EXPECT_EQ(tree, TreeBelow(byHelper.path));
    }
    for (const auto& entry : fs::recursive_directory_iterator(target)) {
      struct stat st {};
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, user) << entry.path();
      EXPECT_EQ(st.st_gid, group) << entry.path();
    }
  }
  EXPECT_EQ(files.size(), 5u);
  EXPECT_EQ(folders.size(), 4u);
  // Nothing handed: no file, no folder.
  RecoveryOutput nothing;
  EngineFiles any;
  ASSERT_TRUE(ScanAndCollect(FixturePath("fat32.img"), 1002, kScanModeQuick, &any));
  ASSERT_FALSE(any.fileOfKind.empty());
  EXPECT_EQ(any.engine->RecoverInto(&any.fileOfKind.begin()->second, &nothing), winerr::kInvalidParameter);
}

}  // namespace
