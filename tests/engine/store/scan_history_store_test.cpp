#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/disk_queries.h"
#include "engine/store/scan_history_store.h"
#include "engine/store/scan_result_store.h"
#include "platform/data_folder.h"
#include "platform/error_text.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

uint64_t U64At(const std::vector<uint8_t>& b, size_t off) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | b[off + static_cast<size_t>(i)];
  return v;
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

std::string Utf16At(const std::vector<uint8_t>& b, size_t off) {
  std::u16string s;
  for (size_t i = off; i + 1 < b.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
    if (c == 0) break;
    s.push_back(c);
  }
  return Utf16ToUtf8(s);
}

void Touch(const std::string& path, long seconds) {
  std::ofstream(path, std::ios::app).put('x');
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ::utimes(path.c_str(), times);
}

ScanHistoryRecord PartitionRecord(const ScanHistoryStore& h, uint64_t number, uint64_t count) {
  ScanHistoryRecord r{};
  r.diskIndex = 1;
  r.startSector = 2048;
  r.sectorCount = count;
  r.extentLength = count;
  const std::u16string folder = Utf8ToUtf16(h.FolderForNumber(number));
  std::copy(folder.begin(), folder.end(), r.scanFolder);
  return r;
}

void WriteConfig(const std::string& path, uint64_t number, const std::vector<ScanHistoryRecord>& rs) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(number >> (8 * i));
  const auto* p = reinterpret_cast<const uint8_t*>(rs.data());
  bytes.insert(bytes.end(), p, p + rs.size() * sizeof(ScanHistoryRecord));
  WriteFileBytes(path, bytes);
}

class ScanHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateScanLogFolder(), 0);
    scanLog_ = GetScanLogFolder();
  }
  void TearDown() override { ClearDriveLetterMounts(); }
  ScopedDataHome home_;
  ScratchDir scratch_;
  std::string scanLog_;
};

TEST_F(ScanHistoryTest, DataFolderIsPrivateAndUnderTheDataHome) {
  EXPECT_EQ(scanLog_, home_.path() + "/CorvFileRecovery/ScanLog");
  struct stat st {};
  ASSERT_EQ(::stat(GetDataFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(scanLog_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ScanHistoryStore::Instance().ScanLogPath(), scanLog_);
}

TEST_F(ScanHistoryTest, ConfigKeepsItsByteLayout) {
  const std::string image = scratch_.File("disk.img");
  Touch(image, 1700000000);
  ScanHistoryStore h(scanLog_);
  EXPECT_EQ(h.ScanNumber(), 0u);
  EXPECT_EQ(h.GetScanFolder(), scanLog_ + "/0/");
  h.NewScanFolder();
  const std::string folder = h.GetScanFolder();
  EXPECT_EQ(folder, scanLog_ + "/1/");
  ASSERT_EQ(h.AddOrUpdate(0, kImageDiskIndex, 0, 1000, 10, 500, 20, 30, 7, folder, image), 0);

  const auto b = ReadFileBytes(scanLog_ + "/config");
  ASSERT_EQ(b.size(), 8u + 1120u);
  EXPECT_EQ(U64At(b, 0), 1u);
  EXPECT_EQ(U32At(b, 8 + 0), kImageDiskIndex);
  EXPECT_EQ(U32At(b, 8 + 4), 0u);
  EXPECT_EQ(U64At(b, 8 + 8), 0u);
  EXPECT_EQ(U64At(b, 8 + 16), 1000u);
  EXPECT_EQ(U64At(b, 8 + 24), 10u);
  EXPECT_EQ(U64At(b, 8 + 32), 500u);
  EXPECT_EQ(U64At(b, 8 + 40), 20u);
  EXPECT_EQ(U64At(b, 8 + 48), 30u);
  EXPECT_EQ(U64At(b, 8 + 56), 7u);
  EXPECT_EQ(U64At(b, 8 + 64), 0u);
  EXPECT_EQ(U64At(b, 8 + 72), 1700000000ull * 10000000ull + 116444736000000000ull);
  EXPECT_EQ(Utf16At(b, 8 + 80), image);
  EXPECT_EQ(Utf16At(b, 8 + 600), folder);
  EXPECT_FALSE(fs::exists(scanLog_ + "/config.tmp"));

  // Reopened, the history gives the same answers.
  ScanHistoryStore again(scanLog_);
  EXPECT_EQ(again.ScanNumber(), 1u);
  ScanHistoryRecord found{};
  ASSERT_EQ(again.LookupImage(image, &found), 1);
  EXPECT_EQ(found.positionInExtent, 20u);
  EXPECT_EQ(again.GetScanFolder(), folder);
}

TEST_F(ScanHistoryTest, ATemporaryFileLeftByACrashIsUsedOnlyWhenConfigIsMissing) {
  const std::string config = scanLog_ + "/config";
  // Crash after "config.tmp" was written but before the rename: the old file stands.
  WriteConfig(config, 4, {PartitionRecord(ScanHistoryStore(scanLog_), 4, 100)});
  WriteConfig(config + ".tmp", 9, {});
  {
    ScanHistoryStore h(scanLog_);
    EXPECT_EQ(h.ScanNumber(), 4u);
    EXPECT_EQ(h.Records().size(), 1u);
    ASSERT_EQ(h.Save(), 0);
  }
  EXPECT_FALSE(fs::exists(config + ".tmp"));
  EXPECT_EQ(ScanHistoryStore(scanLog_).Records().size(), 1u);

  // Only the temporary file: it becomes "config"; a trailing fragment is ignored.
  fs::remove(config);
  WriteConfig(config + ".tmp", 9, {PartitionRecord(ScanHistoryStore(scanLog_), 9, 100)});
  std::ofstream(config + ".tmp", std::ios::app) << "partial";
  ScanHistoryStore h(scanLog_);
  EXPECT_EQ(h.ScanNumber(), 9u);
  EXPECT_EQ(h.Records().size(), 1u);
  EXPECT_TRUE(fs::exists(config));
  EXPECT_FALSE(fs::exists(config + ".tmp"));
}

TEST_F(ScanHistoryTest, AChangedImageIsNotResumedAndItsFolderGoesWithTheNextScan) {
  const std::string image = scratch_.File("disk.img");
  Touch(image, 1600000000);
  ScanHistoryStore h(scanLog_);
  h.NewScanFolder();
  const std::string old = h.GetScanFolder();
  fs::create_directories(old);
  std::ofstream(old + "Pro_Fat_0_2024379 5").put('r');
  ASSERT_EQ(h.AddOrUpdate(0, kImageDiskIndex, 0, 100, 0, 100, 5, 5, 1, old, image), 0);

  Touch(image, 1600000100);
  EXPECT_EQ(h.LookupImage(image, nullptr), 0);
  EXPECT_FALSE(h.FoundFlag());
  // The lookup itself deletes nothing: the old results stay until a new scan starts.
  EXPECT_TRUE(fs::exists(old + "Pro_Fat_0_2024379 5"));
  h.NewScanFolder();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(h.Records().empty());
  EXPECT_EQ(h.GetScanFolder(), scanLog_ + "/2/");
}

TEST_F(ScanHistoryTest, SavingAScanNeverDeletesItsOwnResults) {
  // The scanned volume's free bytes change while the scan runs (this test makes them change;
  // other processes may change them too). Only the stored records are looked at, never the
  // volume's free bytes at a later moment.
  const std::string volume = scratch_.File("volume");
  fs::create_directories(volume);
  SetDriveLetterMount('X', volume);
  ScanHistoryStore h(scanLog_);
  h.NewScanFolder();
  const std::string folder = h.GetScanFolder();
  fs::create_directories(folder);
  std::ofstream(folder + "Pro_Ntfs_2048_2024379 5").put('r');
  ASSERT_EQ(h.AddOrUpdate('X', 1, 2048, 1 << 20, 0, 1 << 20, 100, 100, 3, folder, ""), 0);
  ASSERT_EQ(h.Records().size(), 1u);
  const uint64_t freeBefore = h.Records()[0].volumeFreeBytes;

  {
    std::ofstream grow(volume + "/grow.bin");
    grow << std::string(4 << 20, 'g');
  }
  ::sync();
  ASSERT_EQ(h.AddOrUpdate('X', 1, 2048, 1 << 20, 0, 1 << 20, 900, 900, 8, folder, ""), 0);
  EXPECT_TRUE(fs::exists(folder + "Pro_Ntfs_2048_2024379 5"));
  const auto records = h.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_NE(records[0].volumeFreeBytes, freeBefore);
  EXPECT_EQ(records[0].positionInExtent, 900u);
  EXPECT_EQ(HistoryScanFolder(records[0]), folder);
  EXPECT_EQ(h.GetScanFolder(), folder);
}

// Two volumes in the same place (one disk number, start and length) are two sources: the scan
// of one is never offered for the other.
TEST_F(ScanHistoryTest, AScanIsOfferedAgainOnlyForTheSameVolume) {
  std::vector<uint8_t> first(kVolumeIdentityBytes, 0), second(kVolumeIdentityBytes, 0);
  first[0x43] = 0x11;   // the serial number of a FAT32 boot sector
  second[0x43] = 0x22;
  const uint32_t a = VolumeIdentity(first.data(), first.size());
  const uint32_t b = VolumeIdentity(second.data(), second.size());
  ASSERT_NE(a, b);
  EXPECT_NE(VolumeIdentity(nullptr, 0), 0u);

  ScanHistoryStore h(scanLog_);
  h.NewScanFolder();
  const std::string folder = h.GetScanFolder();
  fs::create_directories(folder);
  ASSERT_EQ(h.AddOrUpdate(0, 1, 2048, 100, 0, 100, 5, 5, 1, folder, "", a), 0);
  EXPECT_EQ(ScanHistoryStore(scanLog_).Records()[0].volumeIdentity, a);
  EXPECT_EQ(h.LookupPartition(0, 1, 2048, 100, nullptr, b), 0);
  EXPECT_EQ(h.LookupPartition(0, 1, 2048, 100, nullptr, a), 1);
  // A record written before volumes had an identity matches none.
  EXPECT_EQ(h.FindByPartition(1, 2048, 100, h.Records()[0].volumeFreeBytes, nullptr, 0), 0);
}

// A disk numbered otherwise than at the stop (an image with a partition table takes its number
// from its place in the source list) is found by its identity; another volume at that number
// and extent is not, and takes nothing away from the one whose record it is.
TEST_F(ScanHistoryTest, AVolumeOnADiskNumberedOtherwiseIsFoundByItsIdentity) {
  ScanHistoryStore h(scanLog_);
  h.NewScanFolder();
  const std::string folder = h.GetScanFolder();
  fs::create_directories(folder);
  ASSERT_EQ(h.AddOrUpdate(0, 0x10401, 2048, 100, 0, 100, 5, 5, 1, folder, "", 0xA11CE), 0);
  ScanHistoryRecord found{};
  EXPECT_EQ(h.LookupPartition(0, 0x10402, 2048, 100, &found, 0xB0B), 0);
  EXPECT_EQ(h.LookupPartition(0, 0x10402, 2048, 101, &found, 0xA11CE), 0) << "another extent";
  ASSERT_EQ(h.LookupPartition(0, 0x10402, 2048, 100, &found, 0xA11CE), 1);
  EXPECT_EQ(HistoryScanFolder(found), folder);
  // Its record then follows it to the new number.
  ASSERT_EQ(h.AddOrUpdate(0, 0x10402, 2048, 100, 0, 100, 9, 9, 2, folder, "", 0xA11CE), 0);
  ASSERT_EQ(h.Records().size(), 1u);
  EXPECT_EQ(h.Records()[0].diskIndex, 0x10402u);
  h.NewScanFolder();
  EXPECT_TRUE(fs::exists(folder));
}

// A link planted as "config.tmp" never leads the save into another file.
TEST_F(ScanHistoryTest, SavingNeverWritesThroughAPlantedLink) {
  const std::string victim = scratch_.File("victim");
  WriteFileBytes(victim, {'k', 'e', 'e', 'p'});
  ScanHistoryStore h(scanLog_);
  ASSERT_EQ(::symlink(victim.c_str(), (h.ConfigPath() + ".tmp").c_str()), 0);
  h.NewScanFolder();
  ASSERT_EQ(h.Save(), 0);
  EXPECT_EQ(ReadFileBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
  struct stat st {};
  ASSERT_EQ(::lstat(h.ConfigPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(ScanHistoryStore(scanLog_).ScanNumber(), 1u);

  // A link in the place of "config" itself is replaced, not followed.
  fs::remove(h.ConfigPath());
  ASSERT_EQ(::symlink(victim.c_str(), h.ConfigPath().c_str()), 0);
  ASSERT_EQ(h.Save(), 0);
  EXPECT_EQ(ReadFileBytes(victim), (std::vector<uint8_t>{'k', 'e', 'e', 'p'}));
}

TEST_F(ScanHistoryTest, OnlyScanFoldersAreEverDeleted) {
  // Every path handed over lies in the test's own scratch folder or data home: should the
  // guard fail, only the test's own victims go.
  const std::string victim = scratch_.File("victim");
  fs::create_directories(victim);
  std::ofstream(victim + "/keep").put('k');
  ScanHistoryStore h(scanLog_);
  for (const std::string& path :
       {victim + "/", victim, scratch_.path() + "/", scanLog_, scanLog_ + "/",
        scanLog_ + "/1/../../..", scanLog_ + "/x1", scanLog_ + "/1/2", scanLog_ + "/1/../../victim"}) {
    EXPECT_EQ(h.DeleteScanFiles(path), winerr::kInvalidParameter) << path;
  }
  EXPECT_TRUE(fs::exists(victim + "/keep"));
  EXPECT_TRUE(fs::exists(scratch_.path()));
  EXPECT_TRUE(fs::exists(scanLog_));

  // A record that names a foreign folder is never resumed, and deleting it spares the folder.
  ScanHistoryRecord foreign = PartitionRecord(h, 1, 100);
  const std::u16string v = Utf8ToUtf16(victim + "/");
  std::fill(std::begin(foreign.scanFolder), std::end(foreign.scanFolder), u'\0');
  std::copy(v.begin(), v.end(), foreign.scanFolder);
  WriteConfig(h.ConfigPath(), 1, {foreign});
  ScanHistoryStore loaded(scanLog_);
  EXPECT_EQ(loaded.FindByPartition(1, 2048, 100, 0, nullptr), 0);
  loaded.NewScanFolder();
  EXPECT_TRUE(fs::exists(victim + "/keep"));

  // A folder removed by hand: the record is forgotten, the result is 0.
  ScanHistoryStore h2(scanLog_);
  WriteConfig(h2.ConfigPath(), 3, {PartitionRecord(h2, 3, 100)});
  ASSERT_EQ(h2.Load(), 0);
  EXPECT_EQ(h2.DeleteScanFiles(h2.FolderForNumber(3)), 0);
  EXPECT_TRUE(h2.Records().empty());
}

TEST_F(ScanHistoryTest, InvalidResumeStateMeansStartingAfresh) {
  ScanHistoryStore h(scanLog_);
  struct Case {
    const char* what;
    uint64_t extentStart, extentLength, position, done;
    int expected;
  } cases[] = {
      {"valid", 10, 50, 20, 30, 1},
      {"finished sweep", 0, 0, 0, 100, 1},
      {"extent past the partition", 90, 20, 0, 0, 0},
      {"extent start past the end", 101, 0, 0, 0, 0},
      {"wrapping extent", 10, UINT64_MAX - 5, 0, 0, 0},
      {"position past the extent", 10, 50, 51, 0, 0},
      {"more done than there is", 0, 100, 0, 101, 0},
  };
  for (const auto& c : cases) {
    ScanHistoryRecord r = PartitionRecord(h, 1, 100);
    r.extentStart = c.extentStart;
    r.extentLength = c.extentLength;
    r.positionInExtent = c.position;
    r.sectorsDone = c.done;
    WriteConfig(h.ConfigPath(), 1, {r});
    ASSERT_EQ(h.Load(), 0);
    EXPECT_EQ(h.FindByPartition(1, 2048, 100, 0, nullptr), c.expected) << c.what;
  }
  // An unterminated folder field.
  ScanHistoryRecord r = PartitionRecord(h, 1, 100);
  std::fill(std::begin(r.scanFolder), std::end(r.scanFolder), u'7');
  WriteConfig(h.ConfigPath(), 1, {r});
  ASSERT_EQ(h.Load(), 0);
  EXPECT_EQ(h.FindByPartition(1, 2048, 100, 0, nullptr), 0);
}

TEST_F(ScanHistoryTest, NumbersAreNeverReusedAndTheFirstOfTwoRecordsWins) {
  ScanHistoryStore h(scanLog_);
  ScanHistoryRecord first = PartitionRecord(h, 5, 100);
  first.positionInExtent = 1;
  ScanHistoryRecord second = PartitionRecord(h, 6, 100);
  second.positionInExtent = 2;
  // The stored number lags behind the records' folders (a damaged file).
  WriteConfig(h.ConfigPath(), 2, {first, second});
  fs::create_directories(h.FolderForNumber(6));
  ASSERT_EQ(h.Load(), 0);
  ScanHistoryRecord r{};
  ASSERT_EQ(h.FindByPartition(1, 2048, 100, 0, &r), 1);
  EXPECT_EQ(r.positionInExtent, 1u);
  h.NewScanFolder();
  EXPECT_EQ(h.GetScanFolder(), scanLog_ + "/7/");
  EXPECT_TRUE(fs::exists(h.FolderForNumber(6)));
}

TEST_F(ScanHistoryTest, FindScanFileMatchesThePrefixExactly) {
  const std::string folder = scanLog_ + "/1/";
  fs::create_directories(folder);
  std::string name = "unchanged";
  EXPECT_EQ(FindScanFile("Fast_", &name, folder), 0);
  EXPECT_EQ(name, "unchanged");
  for (const char* n : {"Fast_0_2024379 5_Relation", "Fast_0_2024379 5_DirInfo",
                        "Fast_0_2024379 5_Relation.tmp", "Pro_Fast_0", "XFast_0", ".Fast_0"}) {
    std::ofstream(folder + n).put('x');
  }
  EXPECT_EQ(FindScanFile("Fast_", &name, folder), 0);
  EXPECT_EQ(name, "unchanged");
  std::ofstream(folder + "Fast_0_2024379 5").put('x');
  std::ofstream(folder + "Pro_Fat_0_2024379 5").put('x');
  EXPECT_EQ(FindScanFile("Fast_", &name, folder), 0);
  EXPECT_EQ(name, "Fast_0_2024379 5");
  EXPECT_EQ(FindScanFile("Pro_Fat_", &name, scanLog_ + "/1"), 0);
  EXPECT_EQ(name, "Pro_Fat_0_2024379 5");
  EXPECT_EQ(FindScanFile("Fast_", &name, scanLog_ + "/404/"), winerr::kFileNotFound);
}

}  // namespace

namespace {

// What lies in the data folder may have been planted by someone else (a data folder handed to
// a user, or left by an older version's `sudo -E` run in the user's home). As root the planted
// entries are given to another user (nobody); otherwise they stay the test's own, which the
// program must refuse just the same.
void GiveToAnotherUser(const std::string& path) {
  if (::geteuid() != 0) return;
  ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0) << path;
}

void PlantTree(const std::string& root) {
  for (const auto& entry : fs::recursive_directory_iterator(root)) GiveToAnotherUser(entry.path());
  GiveToAnotherUser(root);
}

// Every file and folder below root, as paths relative to it.
std::vector<std::string> TreeOf(const std::string& root) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    names.push_back(fs::relative(entry.path(), root).string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A link in the place of the data folder or of ScanLog: nothing is made, written or deleted
// through it, and the error says why.
TEST_F(ScanHistoryTest, ALinkInThePlaceOfOurFoldersIsRefused) {
  if (::geteuid() != 0) std::cout << "[ not root ] the planted links stay the test's own\n";
  struct Case {
    std::string linkAt;    // the folder of ours that a link takes the place of
    std::string keptBelow; // where a new scan would find ScanLog/1 through the link
  } cases[] = {{GetDataFolder(), "ScanLog/1"}, {scanLog_, "1"}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkAt);
    const std::string target = scratch_.File("target" + std::to_string(n++));
    fs::create_directories(target + "/" + c.keptBelow);
    std::ofstream(target + "/" + c.keptBelow + "/precious.txt").put('p');
    std::ofstream(target + "/" + c.keptBelow + "/Fast_0_2024").put('p');
    fs::remove_all(GetDataFolder());
    fs::create_directories(fs::path(c.linkAt).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), c.linkAt.c_str()), 0);
    PlantTree(target);
    GiveToAnotherUser(c.linkAt);
    const std::vector<std::string> before = TreeOf(target);

    ScanHistoryStore h(scanLog_);
    h.NewScanFolder();  // would empty ScanLog/1
    EXPECT_EQ(h.DeleteScanFiles(h.FolderForNumber(1)), winerr::kStoppedOnSymlink);
    EXPECT_EQ(CreateScanLogFolder(), winerr::kStoppedOnSymlink);
    EXPECT_EQ(CreateFolderWithParents(h.FolderForNumber(1)), winerr::kStoppedOnSymlink);
    EXPECT_EQ(h.Save(), winerr::kStoppedOnSymlink);
    CScanResultStore store;
    EXPECT_EQ(store.OpenInFolder(h.FolderForNumber(1), "Fast_0_x"), winerr::kStoppedOnSymlink);
    EXPECT_EQ(TreeOf(target), before);
    EXPECT_NE(SystemErrorText(winerr::kStoppedOnSymlink).find("symbolic link"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::lstat(c.linkAt.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the user's link is left for the user to look at";
  }
}

// Deleting a scan folder follows no link and enters nothing below it; only the files a scan
// makes go.
TEST_F(ScanHistoryTest, AScanFolderIsDeletedWithoutFollowingAnyLink) {
  const std::string target = scratch_.File("target");
  fs::create_directories(target + "/1");
  std::ofstream(target + "/1/precious.txt").put('p');
  std::ofstream(target + "/keep.txt").put('k');
  PlantTree(target);
  // ScanLog/1 is a link; ScanLog/2 holds links under our names and a folder planted there.
  const std::string one = scanLog_ + "/1";
  ASSERT_EQ(::symlink((target + "/1").c_str(), one.c_str()), 0);
  GiveToAnotherUser(one);
  const std::string two = scanLog_ + "/2/";
  fs::create_directories(two + "File_Type_0_3");
  std::ofstream(two + "File_Type_0_3/inner").put('i');
  std::ofstream(two + "Fast_0_2024").put('r');
  std::ofstream(two + "notes.txt").put('n');  // not a name a scan makes
  std::ofstream(two + "Fast_0_2024_Relation.tmp").put('r');
  ASSERT_EQ(::symlink((target + "/keep.txt").c_str(), (two + "Pro_Fat_0_1").c_str()), 0);
  ASSERT_EQ(::symlink(target.c_str(), (two + "Pro_Ntfs_0_2").c_str()), 0);
  PlantTree(two);
  const std::vector<std::string> before = TreeOf(target);

  ScanHistoryStore h(scanLog_);
  h.NewScanFolder();
  EXPECT_EQ(h.GetScanFolder(), one + "/");
  EXPECT_FALSE(fs::exists(fs::symlink_status(one))) << "the link itself goes";
  EXPECT_EQ(h.DeleteScanFiles(two), winerr::kDirNotEmpty);
  EXPECT_EQ(TreeOf(target), before);
  EXPECT_EQ(TreeOf(scanLog_ + "/2"), (std::vector<std::string>{"File_Type_0_3", "File_Type_0_3/inner", "notes.txt"}));

  // The new scan's folder is made as a real folder of ours.
  ASSERT_EQ(CreateFolderWithParents(one), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(one.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// The data home itself may be a link: that is where the user keeps their data.
TEST_F(ScanHistoryTest, TheDataHomeMayBeALink) {
  const std::string real = scratch_.File("real-home");
  fs::create_directories(real);
  const std::string link = scratch_.File("home-link");
  ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
  ::setenv("XDG_DATA_HOME", link.c_str(), 1);
  EXPECT_EQ(CreateScanLogFolder(), 0);
  ScanHistoryStore h(GetScanLogFolder());
  h.NewScanFolder();
  EXPECT_EQ(h.Save(), 0);
  CScanResultStore store;
  EXPECT_EQ(store.OpenInFolder(h.GetScanFolder(), "Fast_0_x"), 0);
  EXPECT_EQ(store.Close(), 0);
  EXPECT_TRUE(fs::is_regular_file(real + "/CorvFileRecovery/ScanLog/config"));
  EXPECT_TRUE(fs::is_regular_file(real + "/CorvFileRecovery/ScanLog/1/Fast_0_x"));
  ::setenv("XDG_DATA_HOME", home_.path().c_str(), 1);
}

// A FIFO in the place of one of our files is refused at once: nothing waits for a writer.
TEST_F(ScanHistoryTest, AFifoInThePlaceOfOurFilesIsRefusedWithoutWaiting) {
  ScanHistoryStore h(scanLog_);
  h.NewScanFolder();
  ASSERT_EQ(h.Save(), 0);
  fs::remove(h.ConfigPath());
  ASSERT_EQ(::mkfifo(h.ConfigPath().c_str(), 0600), 0);
  std::string bytes;
  EXPECT_EQ(ReadWholeFile(h.ConfigPath(), &bytes), winerr::kAccessDenied);
  EXPECT_NE(h.Load(), 0);
  ScanHistoryStore fresh(scanLog_);
  EXPECT_TRUE(fresh.Records().empty());

  const std::string folder = h.FolderForNumber(1);
  ASSERT_EQ(CreateFolderWithParents(folder), 0);
  ASSERT_EQ(::mkfifo((folder + "Fast_0_fifo").c_str(), 0600), 0);
  CScanResultStore store;
  EXPECT_EQ(store.OpenInFolder(folder, "Fast_0_fifo"), winerr::kAccessDenied);
  WritableFile file;
  for (auto open : {&WritableFile::OpenForReading, &WritableFile::OpenAlways,
                    &WritableFile::CreateTruncate}) {
    EXPECT_EQ((file.*open)(folder + "Fast_0_fifo"), winerr::kAccessDenied);
  }
  // A save puts a real file in the FIFO's place.
  ASSERT_EQ(h.Save(), 0);
  struct stat st {};
  ASSERT_EQ(::lstat(h.ConfigPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}
