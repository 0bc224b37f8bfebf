#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "engine/carving/file_type_recovery.h"
#include "engine/factories/engine_factories.h"
#include "engine/ext/fast_ext_recovery.h"
#include "engine/fat/fast_fat_recovery.h"
#include "engine/fat/professional_fat_recovery.h"
#include "engine/ntfs/fast_ntfs_recovery.h"
#include "engine/ntfs/professional_ntfs_recovery.h"
#include "recovery_support.h"
#include "test_support.h"
#include "engine/core/engine_interface.h"
#include "recover_into_new_output.h"
#include "fixture_images.h"
#include "engine/store/preview_files.h"
#include "platform/data_folder.h"
#include "platform/disk_registry.h"

namespace {

namespace fs = std::filesystem;

TEST(EngineInterface, CountPathSeparatorsIgnoresTheLastCharacter) {
  struct Case {
    const char* path;
    uint32_t count;
  } cases[] = {{"D:\\x\\y\\", 2}, {"D:\\x\\y", 2}, {"D", 0}, {"", 0}, {"/home/u/out/", 3},
               {"/home\\u/x", 3}};
  for (const auto& c : cases) EXPECT_EQ(CountPathSeparators(c.path), c.count) << c.path;
}

TEST(EngineInterface, CancelCodeHasItsFixedValue) {
  EXPECT_EQ(CancelCode, -9527);
  EXPECT_EQ(static_cast<uint32_t>(CancelCode), 0xFFFFDAC9u);
}

TEST(ExtStubEngine, OpensARealExtPartitionAndFindsNothing) {
  REQUIRE_FIXTURE("ext4.img");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(91, FixturePath("ext4.img"), 512), 0);
  CFastExtRecovery engine;
  IFileRecoveryParse& e = engine;
  ASSERT_EQ(e.OpenDisk(91, 0, 16384, 'E'), 0);
  EXPECT_EQ(e.Scan(nullptr), 0);
  EXPECT_EQ(e.GetItemCount(), 0u);
  RecordList list;
  EXPECT_EQ(e.GetFolderItems(nullptr, 0, &list), 0);
  EXPECT_EQ(e.GetItemsByType(".jpg", &list), 0);
  EXPECT_TRUE(list.empty());
  uint64_t pos = 0, len = 7;
  EXPECT_EQ(e.GetNextFreeExtent(&pos, &len), 0);
  // No bitmap of free clusters: a deep scan must not skip anything on its word.
  EXPECT_NE(e.BuildAllocationBitmap(), 0);
  DiskRegistry::Instance().Unregister(91);
}

TEST(ExtStubEngine, OpenOfAMissingDiskReportsTheError) {
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
  CFastExtRecovery engine;
  EXPECT_NE(engine.OpenDisk(4711, 0, 1, 'E'), 0);
}

// What an engine cannot do is never reported as done.
TEST(EngineInterface, OperationsAnEngineCannotDoAreNotSupported) {
  REQUIRE_FIXTURE("ext4.img");
  ScopedDataHome home;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(92, FixturePath("ext4.img"), 512), 0);
  CFastExtRecovery ext;
  ASSERT_EQ(ext.OpenDisk(92, 0, 16384, 'E'), 0);
  FoundFileRecord record;
  ClearRecord(&record);
  SetRecordName(&record, "a.jpg");
  ScratchDir dir;
  uint8_t buffer[16];
  uint32_t length = sizeof buffer;
  std::string extracted;
  CFileTypeRecovery carving;
  CProfessionalFatRecovery deepFat;
  CProfessionalNtfsRecovery deepNtfs;
  IFileRecoveryParse* cannotScan[] = {&carving, &deepFat, &deepNtfs};
  for (IFileRecoveryParse* e : cannotScan) EXPECT_EQ(e->Scan(nullptr), winerr::kNotSupported);
  EXPECT_EQ(RecoverLikeTheRun(ext, record, dir.path()).result, winerr::kNotSupported);
  EXPECT_EQ(ext.Preview(&record, &extracted, buffer, &length, nullptr, nullptr),
            winerr::kNotSupported);
  DiskRegistry::Instance().Unregister(92);
}

// A record's output is made as the recover run makes it and written through RecoverInto: its
// own name gets its safe form (it never reaches into a subfolder or climbs out), a name the
// caller chose is kept; a taken name gets "(n)" and the older file stays; missing folders are
// made.
TEST(EngineInterface, ARecordsOutputIsMadeAsTheRunMakesIt) {
  REQUIRE_FIXTURE("fat32.img");
  ScopedDataHome home;
  ScratchDir dir;
  auto engine = CreateEngineForImage(FixturePath("fat32.img"), 'F', kScanModeQuick);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  RecordList files;
  engine->GetItemsByType(".jpg", &files);
  const auto photo = std::find_if(files.begin(), files.end(), [](const FoundFileRecord& r) {
    return !r.isFolder && r.size > 0 && r.size < (1u << 20);
  });
  ASSERT_NE(photo, files.end());
  const std::string out = dir.File("out");
  struct Case {
    std::string folder;
    const char* recordName;
    const char* chosenName;  // null: the record's own
    std::string made;
  } cases[] = {
      {out, "a/b", nullptr, out + "/a_b"},
      {out, "../../x", nullptr, out + "/.._.._x"},
      {out, "photo.jpg", nullptr, out + "/photo.jpg"},
      {out, "photo.jpg", nullptr, out + "/photo(1).jpg"},
      {out, "a/b", "chosen.bin", out + "/chosen.bin"},
      {out + "/new/sub", "f.bin", nullptr, out + "/new/sub/f.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    FoundFileRecord record = *photo;
    SetRecordName(&record, c.recordName);
    std::string made;
    ASSERT_EQ(RecoverIntoNewOutput(engine.get(), record, c.folder,
                                   c.chosenName ? c.chosenName : c.recordName, 0, &made),
              0);
    EXPECT_EQ(made, c.made);
    EXPECT_EQ(fs::file_size(c.made), photo->size);
  }
  EXPECT_EQ(fs::file_size(out + "/photo.jpg"), photo->size);
  EXPECT_FALSE(fs::exists(out + "/a"));
  EXPECT_FALSE(fs::exists(dir.File("x")));
}

TEST(EngineInterface, FreeExtentQueriesWithoutArgumentsAreRefused) {
  CFastFatRecovery fat;
  CFastNtfsRecovery ntfs;
  uint64_t value = 0;
  for (IFileRecoveryParse* e : {static_cast<IFileRecoveryParse*>(&fat),
                                static_cast<IFileRecoveryParse*>(&ntfs)}) {
    EXPECT_EQ(e->GetNextFreeExtent(nullptr, &value), winerr::kInvalidParameter);
    EXPECT_EQ(e->GetNextFreeExtent(&value, nullptr), winerr::kInvalidParameter);
  }
}

// Before a scan made its store, every store-backed engine holds nothing: its folders list
// nothing and answer 0, as do its counts and type lists; a depth without a folder is still a
// fault where there are folders.
TEST(EngineInterface, EnginesWithoutAStoreAgreeThatNothingIsThere) {
  CFastFatRecovery quickFat;
  CFastNtfsRecovery quickNtfs;
  CProfessionalFatRecovery deepFat;
  CProfessionalNtfsRecovery deepNtfs;
  CFileTypeRecovery carving;
  struct Case {
    const char* name;
    IFileRecoveryParse* engine;
    int32_t depthWithoutFolder;
    int32_t itemPath;
  } cases[] = {{"quick FAT", &quickFat, winerr::kInvalidParameter, winerr::kInvalidParameter},
               {"quick NTFS", &quickNtfs, winerr::kInvalidParameter, winerr::kInvalidParameter},
               {"deep FAT", &deepFat, winerr::kInvalidParameter, winerr::kInvalidParameter},
               {"deep NTFS", &deepNtfs, winerr::kInvalidParameter, winerr::kInvalidParameter},
               {"carving", &carving, 0, 0}};
  FoundFileRecord folder;
  ClearRecord(&folder);
  folder.isFolder = 1;
  folder.itemId = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordList list;
    uint32_t count = 99;
    EXPECT_EQ(c.engine->GetFolderItems(nullptr, 0, &list), 0);
    EXPECT_EQ(c.engine->GetFolderItems(&folder, 1, &list), 0);
    EXPECT_EQ(c.engine->CountSubtreeFiles(nullptr, 0, &count), 0);
    EXPECT_EQ(count, 99u);
    EXPECT_EQ(c.engine->GetItemsByType(".jpg", &list), 0);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(c.engine->GetItemCount(), 0u);
    EXPECT_EQ(c.engine->GetFolderItems(nullptr, 1, &list), c.depthWithoutFolder);
    EXPECT_EQ(c.engine->CountSubtreeFiles(nullptr, 1, &count), c.depthWithoutFolder);
    EXPECT_EQ(c.engine->GetFolderItems(nullptr, 0, nullptr), winerr::kInvalidParameter);
    std::string path;
    EXPECT_EQ(c.engine->GetItemPath(&folder, &path), c.itemPath);
  }
}

// Every engine's preview goes to the same files: one rule for all of them. Media go to a
// folder of this run's own in ScanLog, the same for the whole run.
TEST(EngineInterface, PreviewTargetsFollowTheExtensionLists) {
  ScopedDataHome home;
  const std::string log = GetScanLogFolder() + "/";
  const std::string media = PreviewMediaFolder() + "/";
  EXPECT_EQ(media.substr(0, log.size()), log);
  EXPECT_EQ(media.find('/', log.size()), media.size() - 1) << "directly in ScanLog: " << media;
  EXPECT_EQ(PreviewMediaFolder() + "/", media);
  struct Case {
    std::string name;
    std::string target;
  } cases[] = {
      {"holiday.JPG", log + "tmp.jpg"},
      {"song.mp3", media + "tmp.avi"},
      {"clip.mkv", media + "tmp.avi"},
      {"letter.docx", log + "letter.docx"},
      {"tape.zip", log + "tape.zip"},
      // A picture or media match wins over a document one, and a picture over media.
      {"radio.ra", log + "tmp.jpg"},
      {"notes.bin", ""},
      {"README", ""},
      {"dot.", ""},
      // Too long a path for a preview file: the data goes into the caller's buffer.
      {std::string(300, 'd') + ".pdf", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(PreviewTargetPath(c.name), c.target) << c.name;
}

// A factory that makes no engine says why.
TEST(EngineFactories, TheReasonForNoEngineReachesTheCaller) {
  ScratchDir dir;
  std::vector<uint8_t> noise(1 << 16);
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  WriteFileBytes(dir.File("raw.img"), noise);
  struct Case {
    std::string path;
    int32_t error;
  } cases[] = {{dir.File("missing.img"), winerr::kFileNotFound},
               {dir.File("raw.img"), winerr::kUnrecognizedVolume},
               {"/dev/zero", winerr::kBadDevice}};
  for (const auto& c : cases) {
    int32_t error = 0;
    EXPECT_EQ(CreateEngineForImage(c.path, 'Q', kScanModeQuick, &error), nullptr) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
  }
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
  int32_t error = 0;
  EXPECT_EQ(CreateEngineForDisk(4712, 0, 100, 'Q', kScanModeDeep, &error), nullptr);
  EXPECT_EQ(error, winerr::kFileNotFound);
}

}  // namespace
