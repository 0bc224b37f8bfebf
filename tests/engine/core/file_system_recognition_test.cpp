#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "engine/core/file_system_recognition.h"
#include "engine/factories/file_systems.h"
#include "engine/core/found_file_record.h"
#include "file_system_cases.h"
#include "fixture_images.h"
#include "image_damage.h"
#include "test_support.h"

namespace {

// True when the fixture `image` is there; a missing one fails the test, and the caller passes
// over it to check the rest.
bool ImageThere(const std::string& image) {
  std::string why;
  if (FixtureAvailable(image, &why)) return true;
  ADD_FAILURE() << image << ": " << why;
  return false;
}

std::vector<uint8_t> Head(const std::string& image) {
  // Only the head: the images are large and mostly sparse.
  return ReadFileBytes(FixturePath(image), kRecognitionBytes);
}

// Each row's images, made by real tools, are its file system's and no other row's. A missing
// image fails its row; the rows after it are still checked.
TEST(FileSystemRecognition, RealImagesAreRecognised) {
  for (const FileSystemCase& row : FileSystemCases()) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.images.empty()) << "no image to recognise";
    for (const std::string& image : row.images) {
      if (!ImageThere(image)) continue;
      const auto head = Head(image);
      EXPECT_EQ(RecognizeFileSystem(head.data(), head.size()), row.kind) << image;
      // The rows' order decides nothing: no other row claims the partition.
      int claims = 0;
      for (const FileSystemRow& fs : FileSystems()) claims += fs.recognises(head.data()) ? 1 : 0;
      EXPECT_EQ(claims, 1) << image;
    }
  }
}

// Every file system the program reads has its test row, and each row its fuzz targets with
// their seeds (run-fuzz.sh hands every target its corpus folder) and, for the images the
// damage campaign takes, damages of its own.
TEST(FileSystemRecognition, EveryFileSystemHasItsImagesFuzzTargetsAndDamages) {
  const std::vector<FileSystemCase>& cases = FileSystemCases();
  for (const FileSystemRow& fs : FileSystems()) {
    const bool hasRow = std::any_of(cases.begin(), cases.end(),
                                    [&](const FileSystemCase& c) { return c.kind == fs.kind; });
    EXPECT_TRUE(hasRow) << "file system " << static_cast<int>(fs.kind) << " has no test row";
  }
  const std::filesystem::path fuzz = std::filesystem::path(CORV_SOURCE_DIR) / "fuzz";
  for (const FileSystemCase& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_FALSE(row.fuzzTargets.empty()) << "no fuzz target";
    for (const std::string& target : row.fuzzTargets) {
      EXPECT_TRUE(std::filesystem::is_regular_file(fuzz / (target + "_fuzz.cpp"))) << target;
      const std::filesystem::path corpus = fuzz / "corpus" / target;
      std::error_code ec;
      EXPECT_TRUE(std::filesystem::is_directory(corpus) &&
                  std::filesystem::directory_iterator(corpus, ec) !=
                      std::filesystem::directory_iterator())
          << target << ": no seeds in " << corpus;
    }
    for (const auto& [image, fsName] : row.campaignImages) {
      EXPECT_NE(std::find(row.images.begin(), row.images.end(), image), row.images.end()) << image;
      EXPECT_FALSE(DamageNames(fsName).empty()) << image << ": no damages for " << fsName;
    }
  }
}

const FileSystemRow* RowOf(RecognizedFileSystem kind) {
  for (const FileSystemRow& fs : FileSystems())
    if (fs.kind == kind) return &fs;
  return nullptr;
}

// A row's fuzz targets are its own file system's: each target's source names it (as "fat",
// "Fat" or "FAT" in a name, not as the start of a longer word), so a row that borrowed another
// file system's target fails here.
TEST(FileSystemRecognition, EachRowsFuzzTargetsNameItsFileSystem) {
  const std::filesystem::path fuzz = std::filesystem::path(CORV_SOURCE_DIR) / "fuzz";
  for (const FileSystemCase& row : FileSystemCases()) {
    SCOPED_TRACE(row.name);
    std::string lower = row.name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string title = lower;
    title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    std::string upper = lower;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    const std::regex named("(" + lower + "|" + title + "|" + upper + ")(?![a-z])");
    for (const std::string& target : row.fuzzTargets) {
      const std::vector<uint8_t> bytes = ReadFileBytes((fuzz / (target + "_fuzz.cpp")).string());
      const std::string source(bytes.begin(), bytes.end());
      EXPECT_TRUE(std::regex_search(source, named)) << target << " does not name " << row.name;
    }
  }
}

// A row's quick engine writes records of the row's quick kind: scanned on the row's first
// image, every record it lists is of that kind (and a row whose quick engine lists nothing
// lists nothing). The deep kinds are the rows' own: no row's deep kind is another row's kind,
// its own quick kind or carving's.
TEST(FileSystemRecognition, EachRowNamesTheRecordKindsOfItsOwnEngines) {
  ScopedDataHome home;
  for (const FileSystemCase& row : FileSystemCases()) {
    SCOPED_TRACE(row.name);
    const FileSystemRow* fs = RowOf(row.kind);
    ASSERT_NE(fs, nullptr);
    ASSERT_FALSE(row.images.empty());
    const std::string& image = row.images.front();
    if (!ImageThere(image)) continue;
    ASSERT_NE(fs->makeQuickEngine, nullptr);
    std::unique_ptr<IFileRecoveryParse> engine = fs->makeQuickEngine();
    ASSERT_EQ(engine->OpenImage(FixturePath(image), 'K'), 0) << image;
    ASSERT_EQ(engine->Scan(nullptr), 0) << image;
    RecordList list;
    engine->GetItemsByType(".jpg.png.wav.zip.pdf.txt.bin.bmp.other", &list);
    if (fs->quickRecordKind == kNoEngineKind) {
      EXPECT_TRUE(list.empty()) << image;
    } else {
      EXPECT_FALSE(list.empty()) << image;
    }
    for (const FoundFileRecord& r : list)
      EXPECT_EQ(r.engineKind, fs->quickRecordKind) << image << " " << RecordName(r);
  }
  for (const FileSystemRow& fs : FileSystems()) {
    if (fs.makeDeepPart == nullptr) continue;
    EXPECT_NE(fs.deepRecordKind, kNoEngineKind);
    EXPECT_NE(fs.deepRecordKind, fs.quickRecordKind);
    EXPECT_NE(fs.deepRecordKind, static_cast<uint32_t>(kEngineCarving));
    for (const FileSystemRow& other : FileSystems()) {
      if (&other == &fs) continue;
      EXPECT_NE(fs.deepRecordKind, other.deepRecordKind) << static_cast<int>(fs.kind);
      EXPECT_NE(fs.deepRecordKind, other.quickRecordKind) << static_cast<int>(fs.kind);
    }
  }
}

// The tables a row's quick list is read from are bytes of the volume: on each of the row's
// images they lie inside it and are not empty (a range of 0 bytes would leave them out of the
// resumed scan's identity).
TEST(FileSystemRecognition, EachRowsListTablesAreANonEmptyRange) {
  for (const FileSystemCase& row : FileSystemCases()) {
    SCOPED_TRACE(row.name);
    const FileSystemRow* fs = RowOf(row.kind);
    ASSERT_NE(fs, nullptr);
    if (fs->listStructures == nullptr) continue;
    for (const std::string& image : row.images) {
      if (!ImageThere(image)) continue;
      const auto head = Head(image);
      ByteRange range;
      ASSERT_TRUE(fs->listStructures(head.data(), head.size(), &range)) << image;
      EXPECT_GT(range.length, 0u) << image;
      EXPECT_GT(range.offset, 0u) << image << ": the tables start after the boot sector";
    }
  }
}

TEST(FileSystemRecognition, NtfsWinsOverFatAndShortOrDamagedHeadsAreUnknown) {
  REQUIRE_FIXTURE("ntfs.img");
  auto head = Head("ntfs.img");
  EXPECT_EQ(RecognizeFileSystem(head.data(), kRecognitionBytes - 1), RecognizedFileSystem::kUnknown);
  auto broken = head;
  broken[0x0D] = 3;  // sectors per cluster must be a power of two
  EXPECT_FALSE(IsNtfsBootSector(broken.data()));
  broken[0x0D] = 0xF4;  // 2^12 sectors of 512 bytes: 2 MiB clusters
  EXPECT_TRUE(IsNtfsBootSector(broken.data()));
  broken[0x0D] = 0xF3;  // 4 MiB clusters do not exist
  EXPECT_FALSE(IsNtfsBootSector(broken.data()));
  broken = head;
  broken[0x10] = 2;  // a FAT count has no place in an NTFS boot sector
  EXPECT_FALSE(IsNtfsBootSector(broken.data()));
  for (const size_t mark : {510, 511}) {
    broken = head;
    broken[mark] = 0;  // the 0x55AA end mark
    EXPECT_FALSE(IsNtfsBootSector(broken.data()));
  }

  REQUIRE_FIXTURE("ext4.img");
  auto ext = Head("ext4.img");
  EXPECT_TRUE(IsExtSuperblock(ext.data() + 1024));
  auto bad = ext;
  bad[1024 + 20] = 0xFF;  // first data block beyond the block count must not wrap the group count
  bad[1024 + 21] = 0xFF;
  bad[1024 + 22] = 0xFF;
  bad[1024 + 23] = 0xFF;
  EXPECT_FALSE(IsExtSuperblock(bad.data() + 1024));
  std::vector<uint8_t> zeros(kRecognitionBytes, 0);
  EXPECT_EQ(RecognizeFileSystem(zeros.data(), zeros.size()), RecognizedFileSystem::kUnknown);
}

}  // namespace
