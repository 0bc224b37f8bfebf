// The deep FAT engine driven the way the deep scan drives it: every sector of a real image made
// by mkfs.fat and mtools is classified and handed over, then the tree is built. What it lists is
// compared with the images' ground truth, and what it recovers with the truth's SHA-256.
#include "engine/fat/professional_fat_recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "engine/factories/engine_factories.h"
#include "engine/fat/fat_record_sectors.h"
#include "engine/structures/byte_order.h"
#include "engine/structures/fat_structures.h"
#include "engine/store/scan_result_store.h"
#include "fat_names.h"
#include "fixture_images.h"
#include "platform/data_folder.h"
#include "platform/disk_registry.h"
#include "platform/win_error.h"
#include "recovery_campaign.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

struct Listed {
  std::string path;
  FoundFileRecord record;
};

void Walk(IFileRecoveryParse& engine, const FoundFileRecord* folder, uint32_t depth,
          const std::string& prefix, std::vector<Listed>* out, int guard = 0) {
  if (guard > 32) return;  // a cycle in the tree: the test that cares looks for it
  RecordList children;
  ASSERT_EQ(engine.GetFolderItems(folder, depth, &children), 0);
  for (const FoundFileRecord& child : children) {
    const std::string path = prefix + "/" + RecordName(child);
    out->push_back({path, child});
    if (child.isFolder) Walk(engine, &child, depth + 1, path, out, guard + 1);
  }
}

// Sweeps every 512-byte sector as the deep-scan driver classifies them.
void Sweep(CProfessionalFatRecovery& engine, const std::string& image) {
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> piece(65536);
  uint64_t sector = 0;
  while (in) {
    in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
    const size_t got = static_cast<size_t>(in.gcount());
    for (size_t off = 0; off + 512 <= got; off += 512, ++sector) {
      const uint8_t* s = piece.data() + off;
      if (IsDotDirPair(s))
        engine.AddDirectorySector(s, sector);
      else if (IsPlausibleDirCluster(s, 512))
        engine.AddDirectoryFragment(s, sector);
    }
  }
}

std::vector<Listed> DeepScan(CProfessionalFatRecovery& engine, const std::string& image) {
  EXPECT_EQ(engine.OpenImage(image, 'I'), 0);
  EXPECT_EQ(engine.BeginScan(nullptr), 0);
  EXPECT_EQ(engine.ReadBootSector(), 0);
  Sweep(engine, image);
  EXPECT_EQ(engine.BuildTree(), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  return listed;
}

const Listed* FindFile(const std::vector<Listed>& listed, const std::string& truthPath) {
  for (const Listed& l : listed)
    if (!l.record.isFolder && SamePath(l.path, truthPath)) return &l;
  return nullptr;
}

bool HasSignatureType(const std::string& path) {
  for (const char* ext : {".jpg", ".png", ".wav", ".zip", ".pdf"})
    if (path.size() > 4 && path.compare(path.size() - 4, 4, ext) == 0) return true;
  return false;
}

struct ImageCase {
  const char* image;
  bool zeroBootAndFat;  // the reason for a deep scan: only directory sectors are left
  bool signatureTypesOnly;  // high words cleared: only guessable files come back
};

class DeepFatImage : public ::testing::TestWithParam<ImageCase> {
 protected:
  ScopedDataHome home_;
  ScratchDir out_;
};

// Every deleted file of the truth is listed under its path with its size, and the ones whose
// clusters were not reused come back byte-exact; live files are listed as well.
TEST_P(DeepFatImage, FindsAndRecoversTheDeletedFiles) {
  const ImageCase c = GetParam();
  REQUIRE_FIXTURE(c.image);
  std::string image = FixturePath(c.image);
  if (c.zeroBootAndFat) {
    image = CopyFixtureToTemp(c.image, out_.path());
    const auto info = LoadInfo(c.image);
    const uint64_t bytes = std::stoull(info.at("first_data_sector")) *
                               std::stoull(info.at("sector_size")) -
                           std::stoull(info.at("root_dir_sectors")) *
                               std::stoull(info.at("sector_size"));
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    const std::vector<char> zeros(bytes, 0);
    f.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  }
  CProfessionalFatRecovery engine;
  const std::vector<Listed> listed = DeepScan(engine, image);
  ASSERT_FALSE(HasFailure());
  if (c.zeroBootAndFat) {
    EXPECT_GE(engine.layouts().size(), 1u);
  }

  int recovered = 0;
  int deleted = 0;
  for (const TruthEntry& t : LoadTruth(c.image)) {
    if (t.isDir) continue;
    const bool wanted = !c.signatureTypesOnly || HasSignatureType(t.path);
    if (t.state == "live" && t.path != "/empty.dat") {
      EXPECT_NE(FindFile(listed, t.path), nullptr) << t.path << " (live) is not listed";
      continue;
    }
    if (t.state != "deleted" || !wanted) continue;
    ++deleted;
    const Listed* l = FindFile(listed, t.path);
    ASSERT_NE(l, nullptr) << t.path << " is not listed";
    EXPECT_EQ(l->record.engineKind, kEngineDeepFat);
    EXPECT_EQ(l->record.size, t.size) << t.path;
    const RecoveredItem made = RecoverLikeTheRun(engine, l->record, out_.File("r" + std::to_string(recovered++)));
    ASSERT_EQ(made.result, 0) << t.path;
    EXPECT_EQ(Sha256OfFile(made.path), t.sha256) << t.path;
  }
  EXPECT_GT(deleted, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Images, DeepFatImage,
    ::testing::Values(ImageCase{"fat32.img", false, false}, ImageCase{"fat16.img", false, false},
                      ImageCase{"fat32_4k.img", false, false},
                      ImageCase{"fat32_wincleared.img", false, true},
                      ImageCase{"fat32.img", true, false}, ImageCase{"fat16.img", true, false}),
    [](const auto& info) {
      std::string name = info.param.image;
      name = name.substr(0, name.find('.'));
      return name + (info.param.zeroBootAndFat ? "_zeroed" : "");
    });

// A deleted folder comes back with its sub-folder, breadth first; a second recovery of the
// same folder into the same place makes "(1)" names instead of writing over the first.
TEST(DeepFatRecover, FolderTreeAndUniqueNames) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  ScratchDir out;
  CProfessionalFatRecovery engine;
  const std::vector<Listed> listed = DeepScan(engine, FixturePath("fat32.img"));
  const Listed* old = nullptr;
  for (const Listed& l : listed)
    if (l.record.isFolder && l.path == "/OldStuff") old = &l;
  ASSERT_NE(old, nullptr);
  // The folder's children are filed at depth 1.
  const RecoveredItem first = RecoverLikeTheRun(engine, old->record, out.File("old"), 1);
  ASSERT_EQ(first.result, 0);
  EXPECT_EQ(first.path, out.File("old/OldStuff"));
  const auto truth = LoadTruth("fat32.img");
  EXPECT_EQ(Sha256OfFile(first.path + "/!etter.txt"), FindTruth(truth, "/OldStuff/letter.txt")->sha256);
  EXPECT_EQ(Sha256OfFile(first.path + "/Inner/!eep.pdf"),
            FindTruth(truth, "/OldStuff/Inner/deep.pdf")->sha256);
  const RecoveredItem second = RecoverLikeTheRun(engine, old->record, out.File("old"), 1);
  ASSERT_EQ(second.result, 0);
  EXPECT_EQ(second.path, out.File("old/OldStuff(1)"));
  EXPECT_EQ(Sha256OfFile(second.path + "/!etter.txt"),
            FindTruth(truth, "/OldStuff/letter.txt")->sha256);
  EXPECT_EQ(Sha256OfFile(second.path + "/Inner/!eep.pdf"),
            FindTruth(truth, "/OldStuff/Inner/deep.pdf")->sha256);
  EXPECT_EQ(Sha256OfFile(first.path + "/!etter.txt"), FindTruth(truth, "/OldStuff/letter.txt")->sha256);
}

// Records read back from a store are untrusted: a cluster size of 0 or one that is no whole
// number of sectors, a first cluster of 0 with data, a run past the volume's end, and a name
// that tries to leave the folder.
TEST(DeepFatRecover, UntrustedRecords) {
  REQUIRE_FIXTURE("fat16.img");
  ScopedDataHome home;
  // An escape two folders up lands in the test's own folder, never in the system's temp folder,
  // where it would stay and fail every later run.
  ScratchDir outer;
  const std::string outPath = outer.File("out");
  ASSERT_EQ(::mkdir(outPath.c_str(), 0700), 0);
  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(FixturePath("fat16.img"), 'I'), 0);
  FoundFileRecord r;
  ClearRecord(&r);
  r.engineKind = kEngineDeepFat;
  r.size = 4096;
  r.itemId = 5;
  r.dataStartSector = 100;
  SetRecordName(&r, "../../escape.bin");
  struct Case {
    uint32_t clusterBytes;
    uint32_t itemId;
    int32_t expected;
  };
  for (const Case& k : {Case{0, 5, winerr::kInvalidParameter}, Case{700, 5, winerr::kInvalidParameter},
                        Case{0x6400000 + 512, 5, winerr::kWriteFault},  // past the 100 MiB cluster cap
                        Case{2048, 0, winerr::kReadFault}, Case{2048, 0xFFFFFFF0u, winerr::kReadFault}}) {
    r.clusterBytes = k.clusterBytes;
    r.itemId = k.itemId;
    const std::string folder = outPath + "/c" + std::to_string(k.clusterBytes) + "_" + std::to_string(k.itemId);
    EXPECT_EQ(RecoverLikeTheRun(engine, r, folder).result, k.expected);
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    SetRecordName(&r, "noext");
    EXPECT_EQ(engine.Preview(&r, nullptr, buffer, &length, nullptr, nullptr), k.expected);
    SetRecordName(&r, "../../escape.bin");
  }
  // Nothing was written outside the scratch folder.
  std::string found;
  RunCommand("find " + outer.path() + " -name escape.bin", &found);
  EXPECT_EQ(found, "");
}

// Two sub-directory starts give the layout; the same clusters the other way round give none.
TEST(DeepFatLayout, InferredFromTwoDirectoryStarts) {
  constexpr uint64_t kVolumeSectors = 65536;
  const auto pair = [](deepfat::DirectoryAnchor a, deepfat::DirectoryAnchor b) {
    return deepfat::PlacementFromDirectoryPair(a, b, 0, kVolumeSectors);
  };
  const auto layout = pair({5, 10000}, {9, 10032});
  EXPECT_EQ(layout.sectorsPerCluster, 8u);
  EXPECT_EQ(layout.dataStart, 10000u - 3 * 8);
  EXPECT_FALSE(pair({9, 10000}, {5, 10032}).known());
  EXPECT_FALSE(pair({5, 10000}, {5, 10000}).known());
  EXPECT_FALSE(pair({5, 10000}, {9, 10033}).known());  // 33/4
  EXPECT_FALSE(pair({2, 10}, {9, 10 + 7 * 256}).known());  // 256 too large
  // The data area must lie inside the volume.
  EXPECT_FALSE(deepfat::PlacementFromDirectoryPair({5, 10000}, {9, 10032}, 0, 9976).known());
  EXPECT_TRUE(deepfat::PlacementFromDirectoryPair({5, 10000}, {9, 10032}, 0, 9977).known());
}

// Without any layout (no boot sector, no pair of sub-directory starts) the pending sectors
// cannot be placed: BuildTree lists nothing and divides by nothing.
TEST(DeepFatLayout, NoLayoutAtAll) {
  REQUIRE_FIXTURE("fat16.img");
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp("fat16.img", dir.path());
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    const std::vector<char> zeros(512, 0);
    f.write(zeros.data(), 512);
  }
  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 'I'), 0);
  ASSERT_EQ(engine.BeginScan(nullptr), 0);
  ASSERT_EQ(engine.ReadBootSector(), 0);
  EXPECT_TRUE(engine.layouts().empty());
  std::ifstream in(image, std::ios::binary);
  std::vector<uint8_t> s(512);
  for (uint64_t sector = 0; in.read(reinterpret_cast<char*>(s.data()), 512); ++sector) {
    if (!IsDotDirPair(s.data()) && IsPlausibleDirCluster(s.data(), 512))
      engine.AddDirectoryFragment(s.data(), sector);
  }
  EXPECT_EQ(engine.BuildTree(), 0);
  EXPECT_EQ(engine.GetItemCount(), 0u);
}

// A hand-made image whose folders A and B name each other in their ".." entries (A's own
// entry in the root is gone): building the tree, counting and recovering all end.
TEST(DeepFatCycle, FoldersNamingEachOtherEnd) {
  ScopedDataHome home;
  ScratchDir dir;
  const std::string image = dir.File("cycle.img");
  const std::string payload = dir.File("f.txt");
  WriteFileBytes(payload, std::vector<uint8_t>(3000, 'x'));
  ASSERT_EQ(RunCommand("mkfs.fat -F 16 -C " + image + " 16384 >/dev/null 2>&1 && "
                       "mmd -i " + image + " ::/AAA ::/AAA/BBB && "
                       "mcopy -i " + image + " " + payload + " ::/AAA/BBB/F.TXT && "
                       "mcopy -i " + image + " " + payload + " ::/ROOT.TXT && "
                       "mdel -i " + image + " ::/AAA/BBB/F.TXT"),
            0);
  std::vector<uint8_t> bytes = ReadFileBytes(image);
  const uint32_t bps = ReadLe16(&bytes[11]);
  const uint32_t spc = bytes[13];
  const uint32_t rootStart = ReadLe16(&bytes[14]) + bytes[16] * ReadLe16(&bytes[22]);
  const uint32_t dataStart = rootStart + 32;
  auto clusterOffset = [&](uint32_t c) { return (dataStart + (c - 2) * spc) * bps; };
  auto findEntry = [&](size_t at, const char* name) -> uint8_t* {
    for (size_t off = at; off < at + 16 * 32; off += 32)
      if (std::memcmp(&bytes[off], name, 11) == 0) return &bytes[off];
    return nullptr;
  };
  uint8_t* rootA = findEntry(rootStart * bps, "AAA        ");
  ASSERT_NE(rootA, nullptr);
  const uint32_t a = ReadLe16(rootA + 26);
  uint8_t* aB = findEntry(clusterOffset(a), "BBB        ");
  ASSERT_NE(aB, nullptr);
  const uint32_t b = ReadLe16(aB + 26);
  WriteLe16(&bytes[clusterOffset(a) + 32 + 26], static_cast<uint16_t>(b));  // A's ".." -> B
  rootA[0] = 0xE5;
  WriteLe16(rootA + 26, 0);
  WriteFileBytes(image, bytes);

  CProfessionalFatRecovery engine;
  const std::vector<Listed> listed = DeepScan(engine, image);
  ASSERT_FALSE(HasFailure());
  EXPECT_NE(FindFile(listed, "/root.txt"), nullptr);
  uint32_t count = 0;
  EXPECT_EQ(engine.CountSubtreeFiles(nullptr, 0, &count), 0);

  // Both folders are listed, each under the other; recovering either ends.
  FoundFileRecord folderA;
  ASSERT_EQ(engine.store()->FindFolderRecord(a, &folderA), 0);
  EXPECT_EQ(RecordName(folderA), "LostFolder" + std::to_string(a));
  for (uint32_t depth = 0; depth < 4; ++depth) {
    EXPECT_EQ(RecoverLikeTheRun(engine, folderA, dir.File("out" + std::to_string(depth)), depth).result, 0);
    EXPECT_EQ(engine.CountSubtreeFiles(&folderA, depth, &count), 0);
  }
  std::string found;
  RunCommand("find " + dir.path() + " -name 'f.txt' | wc -l", &found);
  EXPECT_LE(std::stoi(found), 4);
}

}  // namespace

namespace {

// A resumed deep scan reopens its store by name: the records of the first run stay, the
// second run adds those of the sectors it sweeps.
TEST(DeepFatResume, ReopenedStoreKeepsItsRecords) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  const std::string image = FixturePath("fat32.img");
  const uint64_t half = 1292 + 400;  // the root and the first sub-directories
  std::string saved;
  uint64_t first = 0;
  {
    CProfessionalFatRecovery engine;
    ASSERT_EQ(engine.OpenImage(image, 'I'), 0);
    ASSERT_EQ(engine.BeginScan(nullptr), 0);
    ASSERT_EQ(engine.ReadBootSector(), 0);
    const std::vector<uint8_t> bytes = ReadFileBytes(image);
    for (uint64_t s = 0; s < half; ++s) {
      const uint8_t* p = bytes.data() + s * 512;
      if (IsDotDirPair(p))
        engine.AddDirectorySector(p, s);
      else if (IsPlausibleDirCluster(p, 512))
        engine.AddDirectoryFragment(p, s);
    }
    ASSERT_EQ(engine.BuildTree(), 0);
    first = engine.GetItemCount();
    ASSERT_GT(first, 0u);
    const std::string path = engine.store()->RecordPath();
    saved = path.substr(path.find_last_of('/') + 1);
  }
  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenImage(image, 'I'), 0);
  ASSERT_EQ(engine.BeginScan(saved.c_str()), 0);
  EXPECT_EQ(engine.GetItemCount(), 0u);
  EXPECT_EQ(engine.store()->RecordCount(), first);
  ASSERT_EQ(engine.ReadBootSector(), 0);
  const std::vector<uint8_t> bytes = ReadFileBytes(image);
  for (uint64_t s = half; s < bytes.size() / 512; ++s) {
    const uint8_t* p = bytes.data() + s * 512;
    if (IsDotDirPair(p))
      engine.AddDirectorySector(p, s);
    else if (IsPlausibleDirCluster(p, 512))
      engine.AddDirectoryFragment(p, s);
  }
  ASSERT_EQ(engine.BuildTree(), 0);
  EXPECT_GT(engine.GetItemCount(), 0u);
  EXPECT_EQ(engine.store()->RecordCount(), first + engine.GetItemCount());
}

}  // namespace

namespace {

// A FAT32 partition at sector 2048 of a disk: layouts and records count from the partition's
// start, and the preview of a deleted picture lands in ScanLog's "tmp.jpg" byte-exact.
TEST(DeepFatPartition, PartitionOfADiskAndPreview) {
  REQUIRE_FIXTURE("fat32_part.img");
  ScopedDataHome home;
  const auto info = LoadInfo("fat32_part.img");
  const uint64_t start = std::stoull(info.at("partition_start_sector"));
  const uint64_t count = std::stoull(info.at("total_sectors"));
  constexpr int32_t kDisk = 93;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDisk, FixturePath("fat32_part.img"), 512), 0);
  CProfessionalFatRecovery engine;
  ASSERT_EQ(engine.OpenDisk(kDisk, start, count, 'P'), 0);
  ASSERT_EQ(engine.BeginScan(nullptr), 0);
  ASSERT_EQ(engine.ReadBootSector(), 0);
  ASSERT_EQ(engine.layouts().size(), 1u);
  EXPECT_EQ(engine.layouts()[0].volumeStart, start);
  const std::vector<uint8_t> bytes = ReadFileBytes(FixturePath("fat32_part.img"));
  for (uint64_t s = start; s < start + count && (s + 1) * 512 <= bytes.size(); ++s) {
    const uint8_t* p = bytes.data() + s * 512;
    if (IsDotDirPair(p))
      engine.AddDirectorySector(p, s);
    else if (IsPlausibleDirCluster(p, 512))
      engine.AddDirectoryFragment(p, s);
  }
  ASSERT_EQ(engine.BuildTree(), 0);
  std::vector<Listed> listed;
  Walk(engine, nullptr, 0, "", &listed);
  const Listed* photo = FindFile(listed, "/Photos/Удалённое фото.jpg");
  ASSERT_NE(photo, nullptr);
  EXPECT_EQ(photo->record.partitionStartSector, start);
  std::string path;
  uint32_t length = 0;
  ASSERT_EQ(engine.Preview(&photo->record, &path, nullptr, &length, nullptr, nullptr), 0);
  EXPECT_EQ(path, GetScanLogFolder() + "/tmp.jpg");
  EXPECT_EQ(Sha256OfFile(path),
            FindTruth(LoadTruth("fat32_part.img"), "/Photos/Удалённое фото.jpg")->sha256);
  // Without an output file the first bytes go to the caller's buffer, never more than asked.
  const Listed* text = FindFile(listed, "/tiny_deleted.txt");
  ASSERT_NE(text, nullptr);
  FoundFileRecord plain = text->record;
  SetRecordName(&plain, "tiny");
  uint8_t buffer[100];
  length = sizeof buffer;
  ASSERT_EQ(engine.Preview(&plain, nullptr, buffer, &length, nullptr, nullptr), 0);
  EXPECT_EQ(length, sizeof buffer);
  DiskRegistry::Instance().Unregister(kDisk);
}

// Two folders (and on FAT32 the root folder) filled in turns on 512-byte clusters: each
// folder's later clusters lie apart from its first and hold no sub-folder, so only the FAT's
// chain tells whose they are. They keep their folder's path, whether the boot sector is the
// partition's own or one the sweep of a whole disk meets; with the FATs gone the same files are
// still listed. On FAT16 the chain is read from 2-byte entries.
TEST(DeepFatTree, LaterClustersOfAFat16FolderKeepItsPath) {
  ScratchDir dir;
  std::string script = "set -e; cd '" + dir.path() +
                       "'; mkfs.fat -F 16 -s 1 -n T -C v.img 32768 >/dev/null; "
                       "mmd -i v.img ::/docs ::/pic1; ";
  std::set<std::string> want;
  for (int i = 1040; i <= 1060; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& path : {"/docs/doc_" + n + ".txt", "/pic1/note_" + n + ".txt"}) {
      want.insert(path);
      script += "echo text " + n + " > f; mcopy -i v.img f ::" + path + "; ";
    }
  }
  if (RunCommand(script + " 2>&1") != 0) GTEST_SKIP() << "mkfs.fat or mtools missing";
  ScopedDataHome home;
  CProfessionalFatRecovery engine;
  std::set<std::string> files;
  for (const Listed& l : DeepScan(engine, dir.File("v.img")))
    if (!l.record.isFolder) files.insert(l.path);
  EXPECT_EQ(files, want);
}

TEST(DeepFatTree, LaterClustersOfAFolderKeepItsPath) {
  ScratchDir dir;
  std::string script = "set -e; cd '" + dir.path() +
                       "'; mkfs.fat -F 32 -s 1 -n T -C v.img 65536 >/dev/null; "
                       "mmd -i v.img ::/docs ::/pic1; ";
  std::vector<std::string> paths;
  for (int i = 1040; i <= 1060; ++i) {
    const std::string n = std::to_string(i);
    for (const std::string& path :
         {"/docs/doc_" + n + ".txt", "/pic1/note_" + n + ".txt", "/top_" + n + ".txt"}) {
      paths.push_back(path);
      script += "echo text " + n + " > f; mcopy -i v.img f ::" + path + "; ";
    }
  }
  script += "truncate -s 66M d.img; printf 'label: dos\\nstart=2048, type=c\\n' | sfdisk -q d.img; "
            "dd if=v.img of=d.img bs=512 seek=2048 conv=notrunc,sparse status=none";
  if (RunCommand(script + " 2>&1") != 0) GTEST_SKIP() << "mkfs.fat, mtools or sfdisk missing";
  const auto filePaths = [](const std::vector<Listed>& listed) {
    std::set<std::string> files;
    for (const Listed& l : listed)
      if (!l.record.isFolder) files.insert(l.path);
    return files;
  };
  const std::set<std::string> want(paths.begin(), paths.end());

  ScopedDataHome home;
  {
    SCOPED_TRACE("the partition, its own boot sector");
    CProfessionalFatRecovery engine;
    EXPECT_EQ(filePaths(DeepScan(engine, dir.File("v.img"))), want);
  }
  {
    SCOPED_TRACE("the whole disk, the boot sector met in the sweep");
    auto engine = CreateEngineForImage(dir.File("d.img"), 'D', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    std::vector<Listed> listed;
    Walk(*engine, nullptr, 0, "", &listed);
    std::set<std::string> fat;
    for (const Listed& l : listed)
      if (!l.record.isFolder && l.record.engineKind == kEngineDeepFat) fat.insert(l.path);
    EXPECT_EQ(fat, want);
  }
  {
    SCOPED_TRACE("a chain that comes back to its second cluster");
    std::string shown;
    ASSERT_EQ(RunCommand("mshowfat -i '" + dir.File("v.img") + "' ::/pic1", &shown), 0);
    std::vector<uint32_t> chain;
    for (size_t at = shown.find('<'); at != std::string::npos; at = shown.find('<', at + 1)) {
      const uint32_t first = static_cast<uint32_t>(std::stoul(shown.substr(at + 1)));
      const size_t dash = shown.find_first_of("->", at + 1);
      const uint32_t last = shown[dash] == '-' ? static_cast<uint32_t>(std::stoul(shown.substr(dash + 1))) : first;
      for (uint32_t c = first; c <= last; ++c) chain.push_back(c);
    }
    ASSERT_GE(chain.size(), 3u) << shown;
    const std::string cyclic = dir.File("cyclic.img");
    ASSERT_EQ(RunCommand("cp '" + dir.File("v.img") + "' '" + cyclic + "'"), 0);
    const std::vector<uint8_t> boot = ReadFileBytes(cyclic, 512);
    const uint64_t fatSectors = ReadLe32(&boot[36]);
    std::vector<uint8_t> link(4);
    WriteLe32(link.data(), chain[1]);
    for (uint64_t copy = 0; copy < boot[16]; ++copy)
      PatchFile(cyclic, (ReadLe16(&boot[14]) + copy * fatSectors) * 512 + chain.back() * 4, link);
    RunBounded(60, [&] {
      CProfessionalFatRecovery engine;
      EXPECT_EQ(filePaths(DeepScan(engine, cyclic)), want);
    });
  }
  {
    SCOPED_TRACE("no FAT: no chain to follow");
    const std::vector<uint8_t> boot = ReadFileBytes(dir.File("v.img"), 512);
    const uint64_t fatBytes = uint64_t{boot[16]} * ReadLe32(&boot[36]) * 512;
    PatchFile(dir.File("v.img"), uint64_t{ReadLe16(&boot[14])} * 512,
              std::vector<uint8_t>(fatBytes, 0));
    CProfessionalFatRecovery engine;
    const std::set<std::string> files = filePaths(DeepScan(engine, dir.File("v.img")));
    std::set<std::string> names;
    for (const std::string& p : files) names.insert(p.substr(p.rfind('/')));
    std::set<std::string> wantNames;
    for (const std::string& p : want) wantNames.insert(p.substr(p.rfind('/')));
    EXPECT_EQ(names, wantNames);
    EXPECT_NE(files, want);
  }
}

// A folder entry that names another folder's second cluster, where a copy of its own first
// cluster now lies (its "." names that one, not this): no chain head. Taken for one, it would be
// followed first (its entry comes first) and claim the folder's later clusters.
TEST(DeepFatTree, AHeadWhoseDotNamesAnotherClusterClaimsNoChain) {
  ScratchDir dir;
  std::string script = "set -e; cd '" + dir.path() +
                       "'; mkfs.fat -F 32 -s 1 -n T -C v.img 65536 >/dev/null; "
                       "mmd -i v.img ::/x ::/docs; ";
  for (int i = 1040; i < 1080; ++i)
    script += "echo text " + std::to_string(i) + " > f; mcopy -i v.img f ::/docs/doc_" +
              std::to_string(i) + ".txt; ";
  std::string shown;
  if (RunCommand(script + "mshowfat -i v.img ::/docs 2>&1", &shown) != 0)
    GTEST_SKIP() << "mkfs.fat or mtools missing";
  std::vector<uint32_t> chain;  // the clusters of /docs, each a range "<a>" or "<a-b>"
  for (size_t at = shown.find('<'); at != std::string::npos; at = shown.find('<', at + 1)) {
    const uint32_t first = static_cast<uint32_t>(std::stoul(shown.substr(at + 1)));
    const size_t dash = shown.find_first_of("->", at + 1);
    const uint32_t last =
        shown[dash] == '-' ? static_cast<uint32_t>(std::stoul(shown.substr(dash + 1))) : first;
    for (uint32_t c = first; c <= last; ++c) chain.push_back(c);
  }
  ASSERT_GE(chain.size(), 3u) << shown;
  const std::string image = dir.File("v.img");
  const std::vector<uint8_t> boot = ReadFileBytes(image, 512);
  const uint64_t dataStart = ReadLe16(&boot[14]) + uint64_t{boot[16]} * ReadLe32(&boot[36]);
  const auto clusterByte = [&](uint32_t c) { return (dataStart + c - 2) * 512; };
  // The root's second entry is x's (after the label): its cluster now the second of /docs.
  const std::vector<uint8_t> root = ReadFileBytes(image, clusterByte(2) + 512);
  const uint8_t* x = root.data() + clusterByte(2) + 32;
  ASSERT_EQ(std::string(reinterpret_cast<const char*>(x), 11), "X          ");
  const uint32_t xCluster = FatEntryCluster32(x);
  const std::vector<uint8_t> xHead = ReadFileBytes(image, clusterByte(xCluster) + 512);
  PatchFile(image, clusterByte(chain[1]),
            std::vector<uint8_t>(xHead.begin() + static_cast<std::ptrdiff_t>(clusterByte(xCluster)),
                                 xHead.end()));
  std::vector<uint8_t> link(2);
  WriteLe16(link.data(), static_cast<uint16_t>(chain[1] & 0xFFFF));
  PatchFile(image, clusterByte(2) + 32 + fatdir::kClusterLow, link);
  WriteLe16(link.data(), static_cast<uint16_t>(chain[1] >> 16));
  PatchFile(image, clusterByte(2) + 32 + fatdir::kClusterHigh, link);

  ScopedDataHome home;
  CProfessionalFatRecovery engine;
  size_t docs = 0;
  for (const Listed& l : DeepScan(engine, image)) {
    if (l.record.isFolder || l.path.find("doc_") == std::string::npos) continue;
    ++docs;
    EXPECT_EQ(l.path.rfind("/docs/doc_", 0), 0u) << l.path;
  }
  // The entries of the first and third clusters; the second's were overwritten.
  EXPECT_GE(docs, 40u - 16u);
}

// Where a FAT record's data begins, for the deep scan's check against carved repeats: in the
// source's sectors, also for a volume of larger sectors; nothing for a record without a first
// cluster, and no wrap below the source's start.
TEST(FatRecordFirstDataSector, PlacesTheDataInTheSourcesSectors) {
  struct Case {
    uint32_t itemId;
    uint32_t clusterBytes;
    uint64_t partitionStart;
    uint64_t dataStart;      // in the record's sectors
    uint64_t volumeSectors;  // source sectors per record sector
    uint32_t sourceSectorBytes;
    bool known;
    uint64_t sector;
  } cases[] = {
      {5, 4096, 100, 40, 1, 512, true, 100 + 40 + 3 * 8},
      {5, 4096, 100, 5, 8, 512, true, 100 + 40 + 3 * 8},
      {2, 2048, 0, 64, 1, 2048, true, 64},
      {0, 4096, 100, 40, 1, 512, true, 100 + 40 - 32},
      {0, 4096, 0, 20, 1, 512, false, 0},
      {1, 4096, 100, 40, 1, 512, false, 0},
      {5, 0, 100, 40, 1, 512, false, 0},
      {5, kClusterBytesNone, 100, 40, 1, 512, false, 0},
      {5, 4096, 100, 40, 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "item " << c.itemId << " cluster " << c.clusterBytes
                                    << " data " << c.dataStart << " x" << c.volumeSectors);
    FoundFileRecord r;
    ClearRecord(&r);
    r.itemId = c.itemId;
    r.clusterBytes = c.clusterBytes;
    r.partitionStartSector = c.partitionStart;
    r.dataStartSector = c.dataStart;
    uint64_t sector = 0;
    EXPECT_EQ(FatRecordFirstDataSector(r, c.volumeSectors, c.sourceSectorBytes, &sector), c.known);
    if (c.known) {
      EXPECT_EQ(sector, c.sector);
    }
  }
}

}  // namespace
