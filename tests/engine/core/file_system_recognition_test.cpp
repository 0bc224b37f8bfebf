#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/core/file_system_recognition.h"
#include "engine/factories/file_systems.h"
#include "fixture_images.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Head(const std::string& image) {
  // Only the head: the images are large and mostly sparse.
  return ReadFileBytes(FixturePath(image), kRecognitionBytes);
}

TEST(FileSystemRecognition, RealImagesAreRecognised) {
  struct Case {
    const char* image;
    RecognizedFileSystem expected;
  } cases[] = {
      {"fat12.img", RecognizedFileSystem::kFat},   {"fat16.img", RecognizedFileSystem::kFat},
      {"fat32.img", RecognizedFileSystem::kFat},   {"fat32_4k.img", RecognizedFileSystem::kFat},
      {"ntfs.img", RecognizedFileSystem::kNtfs},   {"ntfs_4k.img", RecognizedFileSystem::kNtfs},
      {"ntfs_c512.img", RecognizedFileSystem::kNtfs}, {"ext4.img", RecognizedFileSystem::kExt},
      // 64 KiB clusters: a sectors-per-cluster byte of 128.
      {"ntfs_c64k.img", RecognizedFileSystem::kNtfs},
  };
  for (const auto& c : cases) {
    REQUIRE_FIXTURE(c.image);
    const auto head = Head(c.image);
    EXPECT_EQ(RecognizeFileSystem(head.data(), head.size()), c.expected) << c.image;
    // The rows' order decides nothing: no other row claims the partition.
    int claims = 0;
    for (const FileSystemRow& row : FileSystems()) claims += row.recognises(head.data()) ? 1 : 0;
    EXPECT_EQ(claims, 1) << c.image;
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
