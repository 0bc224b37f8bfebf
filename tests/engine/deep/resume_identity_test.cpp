// The identity a stopped deep scan is resumed under covers the $MFT where the boot sector puts
// it: a record changed there makes the scan start afresh, a byte beside it does not. The $MFT
// lies far from the volume's start here (mkntfs puts it at cluster 4, where any range from the
// start covers it).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/sector_reader.h"
#include "engine/deep/resume_identity.h"
#include "engine/factories/file_systems.h"
#include "test_support.h"

namespace {

constexpr uint64_t kMftLcn = 3000;  // 11.7 MiB into the volume, at 4 KiB clusters
constexpr uint64_t kMftByte = kMftLcn * 4096;

uint32_t IdentityOf(const std::string& image) {
  DiskHandle disk;
  EXPECT_EQ(OpenImageFile(&disk, image), 0);
  const uint32_t identity =
      ResumeIdentity(&disk, 0, disk.totalSectors, 512,
                     [](const uint8_t* head, size_t length, ByteRange* range) {
                       const FileSystemRow* row = RecognizedFileSystemRow(head, length);
                       return row != nullptr && row->listStructures != nullptr &&
                              row->listStructures(head, length, range);
                     });
  CloseDisk(&disk);
  return identity;
}

TEST(ResumeIdentity, CoversTheMftWhereTheBootSectorPutsIt) {
  if (RunCommand("command -v mkntfs >/dev/null 2>&1") != 0) GTEST_SKIP() << "SKIP: mkntfs missing";
  ScratchDir dir;
  const std::string image = dir.File("volume.img");
  ASSERT_EQ(RunCommand("truncate -s 64M '" + image + "' && mkntfs -F -Q -q -c 4096 '" + image +
                       "' >/dev/null 2>&1"), 0);
  std::vector<uint8_t> lcn(8);
  for (int i = 0; i < 8; ++i) lcn[i] = static_cast<uint8_t>(kMftLcn >> (8 * i));
  PatchFile(image, 0x30, lcn);
  // The file's own fingerprint (its mtime) stays as it was: only the bytes tell.
  const std::string stamp = dir.File("stamp");
  ASSERT_EQ(RunCommand("touch -r '" + image + "' '" + stamp + "'"), 0);
  const uint32_t before = IdentityOf(image);
  struct Case {
    const char* what;
    uint64_t offset;
    bool changes;
  };
  const Case cases[] = {
      {"a record of the $MFT", kMftByte + 70 * 1024 + 100, true},
      {"the sector before it", kMftByte - 512, false},
      {"past the part of it that is hashed", kMftByte + kResumeStructureBytes + 512, false},
  };
  const std::vector<uint8_t> was = ReadFileBytes(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PatchFile(image, c.offset, {static_cast<uint8_t>(was[c.offset] ^ 0x5A)});
    ASSERT_EQ(RunCommand("touch -r '" + stamp + "' '" + image + "'"), 0);
    EXPECT_EQ(IdentityOf(image) != before, c.changes);
    PatchFile(image, c.offset, {was[c.offset]});
    ASSERT_EQ(RunCommand("touch -r '" + stamp + "' '" + image + "'"), 0);
  }
}

}  // namespace
