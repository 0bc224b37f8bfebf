#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/factories/engine_factories.h"
#include "platform/block_devices.h"
#include "platform/disk_registry.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "test_support.h"

namespace {

// 64 MiB disks: 8 whole cylinders of 255 x 63 sectors and 1,552 sectors more; free space
// behind the last partition runs to the disk's last sector, past its last whole cylinder.
constexpr uint64_t kDiskSectors = 131072;
constexpr uint64_t kCylinderEnd = 8 * 16065;
// In the partial cylinder at the disk's end.
constexpr uint64_t kPictureSector = 130048;

class DeviceListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiskRegistry::Instance().UnregisterAll();
    DiskRegistry::Instance().SetIncludeSystemDisks(false);
  }
  void TearDown() override {
    DiskRegistry::Instance().UnregisterAll();
    DiskRegistry::Instance().SetIncludeSystemDisks(true);
  }

  std::string Sh(const std::string& command) {
    std::string out;
    const int rc = RunCommand(command + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << command << "\n" << out;
    return out;
  }

  // A sparse disk image partitioned by sfdisk with the given script.
  std::string MakeDisk(const std::string& name, const std::string& script) {
    const std::string path = dir_.File(name);
    Sh("truncate -s " + std::to_string(kDiskSectors * 512) + " " + path);
    if (!script.empty()) Sh("printf '" + script + "' | sfdisk -q " + path);
    return path;
  }

  // Formats a file system of `sectors` 512-byte sectors and puts it at `start` of the disk.
  void PutFileSystem(const std::string& disk, uint64_t start, uint64_t sectors,
                     const std::string& mkfs) {
    const std::string part = dir_.File("part.tmp");
    Sh("rm -f " + part + " && truncate -s " + std::to_string(sectors * 512) + " " + part);
    Sh(mkfs + " " + part);
    Sh("dd if=" + part + " of=" + disk + " bs=512 seek=" + std::to_string(start) +
       " conv=notrunc,sparse status=none && rm -f " + part);
  }

  std::vector<PartitionRecord> List(DeviceList* list) {
    EXPECT_EQ(list->Refresh(), 1u);
    std::vector<PartitionRecord> all;
    list->GetAllPartitions(&all);
    return all;
  }

  ScratchDir dir_;
};

struct Expected {
  uint64_t start;
  uint64_t length;
  uint32_t partitionNumber;
  uint8_t type;
  const char* fileSystem;
  const char* label;
};

void ExpectRecords(const std::vector<PartitionRecord>& got, uint32_t disk,
                   const std::vector<Expected>& want, uint16_t firstNumber = 1) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    const PartitionRecord& r = got[i];
    EXPECT_EQ(r.diskNumber, disk);
    EXPECT_EQ(r.startOffset, want[i].start);
    EXPECT_EQ(r.length, want[i].length);
    EXPECT_EQ(r.partitionNumber, want[i].partitionNumber);
    EXPECT_EQ(r.partitionType, want[i].type);
    EXPECT_EQ(CharFieldToString(r.fileSystemName, sizeof r.fileSystemName), want[i].fileSystem);
    EXPECT_EQ(CharFieldToString(r.volumeLabel, sizeof r.volumeLabel), want[i].label);
    EXPECT_EQ(r.driveLetter, firstNumber + i) << "unlettered records carry their position";
    EXPECT_EQ(r.rootPath[0], '\0') << "partitions inside an image have no device node";
    EXPECT_EQ(r.totalBytes - r.freeBytes, r.usedBytes);
    if (want[i].type == 0) {
      EXPECT_EQ(r.totalBytes, want[i].length * 512);
      EXPECT_EQ(r.freeBytes, r.totalBytes);
    } else {
      EXPECT_EQ(r.totalBytes, want[i].length * 512) << "unmounted: the partition's length";
      EXPECT_EQ(r.freeBytes, 0u);
    }
  }
}

TEST_F(DeviceListTest, MbrWithPrimaryExtendedAndLogicalPartitionsAndGaps) {
  // p1 FAT16; a gap; p2 extended holding NTFS p5 and ext4 p6 with 2048 sectors
  // between them (too small to offer) and unused space at its end running into the disk's end.
  const std::string disk = MakeDisk(
      "mbr.img",
      "label: dos\\n"
      "start=2048, size=20480, type=6\\n"
      "start=40960, size=61440, type=5\\n"
      "start=43008, size=20480, type=7\\n"
      "start=65536, size=20480, type=83\\n");
  PutFileSystem(disk, 2048, 20480, "mkfs.fat -F 16 -n PRIMARY");
  PutFileSystem(disk, 43008, 20480, "mkntfs -q -F -f -L LOGICAL");
  PutFileSystem(disk, 65536, 20480, "mkfs.ext4 -q -F -L extfs");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, disk, 512), 0);

  DeviceList list;
  ExpectRecords(List(&list), 0,
                {
                    {2048, 20480, 1, 0x06, "FAT", "PRIMARY"},
                    {22528, 20480, 0, 0, "", ""},  // up to the first logical one
                    {43008, 20480, 5, 0x07, "NTFS", "LOGICAL"},
                    {65536, 20480, 6, 0x83, "ext4", "extfs"},
                    {86016, kDiskSectors - 86016, 0, 0, "", ""},
                });
  EXPECT_EQ(list.bytesPerSector(), 512u);
  EXPECT_TRUE(list.Problems().empty());
}

TEST_F(DeviceListTest, GptTypesMapToMbrTypeBytesAndFileSystemsOverrideThem) {
  const std::string disk = MakeDisk(
      "gpt.img",
      "label: gpt\\n"
      "start=2048, size=40960, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7, name=data\\n"
      "start=43008, size=4096, type=0FC63DAF-8483-4772-8E79-3D69D8477DE4\\n"
      "start=69632, size=4096, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\\n"
      "start=73728, size=4096, type=01234567-89AB-CDEF-0123-456789ABCDEF\\n");
  PutFileSystem(disk, 2048, 40960, "mkfs.fat -F 32 -s 1 -n DATA32");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(3, disk, 512), 0);

  DeviceList list;
  ExpectRecords(List(&list), 3,
                {
                    {2048, 40960, 1, 0x0B, "FAT32", "DATA32"},
                    {43008, 4096, 2, 0x83, "", ""},
                    {47104, 22528, 0, 0, "", ""},
                    {69632, 4096, 3, 0x07, "", ""},  // basic data, not formatted
                    {73728, 4096, 4, kOtherPartitionType, "", ""},
                    {77824, kDiskSectors - 77824, 0, 0, "", ""},
                });
}

TEST_F(DeviceListTest, DisksWithoutPartitionTable) {
  const std::string empty = MakeDisk("empty.img", "");
  const std::string whole = MakeDisk("superfloppy.img", "");
  PutFileSystem(whole, 0, kDiskSectors, "mkfs.fat -F 16 -n WHOLE");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(1, empty, 512), 0);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(2, whole, 512), 0);

  DeviceList list;
  const auto all = List(&list);
  ASSERT_EQ(all.size(), 2u);
  // An empty disk is one record of all its sectors, the partial cylinder at its end too.
  ExpectRecords({all[0]}, 1, {{0, kDiskSectors, 0, 0, "", ""}});
  // A file system on the bare disk is one volume of the whole disk: no free space follows it.
  ExpectRecords({all[1]}, 2, {{0, kDiskSectors, 0, 0x06, "FAT", "WHOLE"}}, 2);
}

TEST_F(DeviceListTest, GapsAreOfferedOnlyWhenLongerThanOneCylinder) {
  struct Case {
    const char* name;
    uint64_t start, size;
    std::vector<Expected> want;
  } cases[] = {
      {"start 2048: 1985 sectors in front are kept back", 2048, 2048,
       {{2048, 2048, 1, 0x83, "", ""}, {4096, kDiskSectors - 4096, 0, 0, "", ""}}},
      {"start 20480: the stretch from sector 63 is offered", 20480, kCylinderEnd - 20480,
       {{63, 20480 - 63, 0, 0, "", ""}, {20480, kCylinderEnd - 20480, 1, 0x83, "", ""}}},
      {"ends exactly one cylinder before the disk's end: nothing after it", 2048,
       kDiskSectors - 16065 - 2048, {{2048, kDiskSectors - 16065 - 2048, 1, 0x83, "", ""}}},
      {"one sector more of free space: an end record to the last sector", 2048,
       kDiskSectors - 16066 - 2048,
       {{2048, kDiskSectors - 16066 - 2048, 1, 0x83, "", ""},
        {kDiskSectors - 16066, 16066, 0, 0, "", ""}}},
      {"ends one cylinder before the last whole one: the end record has the partial one too",
       2048, kCylinderEnd - 16065 - 2048,
       {{2048, kCylinderEnd - 16065 - 2048, 1, 0x83, "", ""},
        {kCylinderEnd - 16065, kDiskSectors - kCylinderEnd + 16065, 0, 0, "", ""}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string disk =
        MakeDisk("case" + std::to_string(n++) + ".img",
                 "label: dos\\nstart=" + std::to_string(c.start) +
                     ", size=" + std::to_string(c.size) + ", type=83\\n");
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, disk, 512), 0);
    DeviceList list;
    ExpectRecords(List(&list), 0, c.want);
  }
}

TEST_F(DeviceListTest, UnreadableDiskIsListedWithItsReasonAndNumbersRunAcrossDisks) {
  const std::string disk = MakeDisk("one.img", "label: dos\\nstart=20480, size=20480, type=83\\n");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, disk, 512), 0);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(4, dir_.File("gone.img"), 512), 0);

  DeviceList list;
  const auto all = List(&list);
  ASSERT_EQ(all.size(), 4u);  // gap, partition, end gap on disk 0; the unreadable disk 4
  for (uint16_t i = 0; i < 4; ++i) EXPECT_EQ(all[i].driveLetter, i + 1);
  EXPECT_EQ(all[3].diskNumber, 4u);
  EXPECT_EQ(all[3].length, 0u);
  EXPECT_EQ(list.DiskError(4), winerr::kFileNotFound);
  EXPECT_EQ(list.DiskError(0), 0);
  ASSERT_EQ(list.Problems().size(), 1u);
  EXPECT_EQ(list.Problems()[0].devicePath, dir_.File("gone.img"));
}

TEST_F(DeviceListTest, CursorWalksAllRecordsThenStaysAtTheEnd) {
  const std::string a = MakeDisk("a.img", "label: dos\\nstart=20480, size=20480, type=83\\n");
  const std::string b = MakeDisk("b.img", "");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(2, a, 512), 0);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(7, b, 512), 0);

  DeviceList list;
  const auto all = List(&list);
  ASSERT_EQ(all.size(), 4u);
  PartitionRecord r;
  for (const auto& want : all) {
    ASSERT_EQ(list.NextPartition(&r), 1u);
    EXPECT_EQ(r.diskNumber, want.diskNumber);
    EXPECT_EQ(r.startOffset, want.startOffset);
  }
  EXPECT_EQ(list.NextPartition(&r), 0u);
  EXPECT_EQ(list.NextPartition(&r), 0u);
  ASSERT_EQ(list.Refresh(), 1u);  // a refresh starts the walk again
  EXPECT_EQ(list.NextPartition(&r), 1u);
  EXPECT_EQ(r.diskNumber, 2u);

  std::vector<PartitionRecord> removed;
  EXPECT_EQ(list.FindRemovedPartitions(all, &removed), 1u);
  EXPECT_TRUE(removed.empty());
  DiskRegistry::Instance().Unregister(2);
  EXPECT_EQ(list.FindRemovedPartitions(all, &removed), 1u);
  ASSERT_EQ(removed.size(), 3u);
  for (const auto& gone : removed) EXPECT_EQ(gone.diskNumber, 2u);

  list.Clear();
  EXPECT_EQ(list.NextPartition(&r), 0u);
}

bool CanUseLoopDevices() {
  return geteuid() == 0 && RunCommand("command -v losetup >/dev/null 2>&1") == 0;
}

// A picture made by ImageMagick, written at `sector` of the disk image.
std::vector<uint8_t> PutPicture(const ScratchDir& dir, const std::string& disk, uint64_t sector) {
  EXPECT_EQ(RunCommand("cd " + dir.path() +
                       " && convert -size 96x64 gradient:red-blue -quality 85 p.jpg 2>&1"),
            0);
  std::vector<uint8_t> picture = ReadFileBytes(dir.File("p.jpg"));
  if (!picture.empty()) PatchFile(disk, sector * 512, picture);
  return picture;
}

// Whether a deep scan of the record carves a picture of `bytes` at the disk's `sector`.
void ExpectDeepScanFindsPicture(const PartitionRecord& r, uint64_t sector, uint64_t bytes) {
  ScopedDataHome home;
  auto engine =
      CreateEngineForDisk(r.diskNumber, r.startOffset, r.length, r.driveLetter, kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  RecordList found;
  engine->GetItemsByType(".jpg", &found);
  const bool atItsSector = std::any_of(found.begin(), found.end(), [&](const FoundFileRecord& f) {
    return f.entrySector == sector && f.size == bytes;
  });
  EXPECT_TRUE(atItsSector) << found.size() << " pictures, none at sector " << sector;
}

// A real block device without a table, 64 MiB: 8 whole cylinders and 1,552 sectors more. The
// list offers all of it, whether the disk can be opened or only sysfs tells its size, and the
// deep scan of that record reaches a picture in the partial cylinder.
TEST_F(DeviceListTest, BareLoopDiskIsListedAndScannedToItsLastSector) {
  if (!CanUseLoopDevices()) GTEST_SKIP() << "SKIP: needs root and losetup";
  const std::string disk = MakeDisk("bare.img", "");
  const std::vector<uint8_t> picture = PutPicture(dir_, disk, kPictureSector);
  ASSERT_FALSE(picture.empty());
  const LoopDevice loop(disk);
  if (loop.device.empty()) GTEST_SKIP() << "SKIP: no loop device to be had";

  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, loop.device, 512), 0);
  DeviceList list;
  const auto all = List(&list);
  ExpectRecords(all, 0, {{0, kDiskSectors, 0, 0, "", ""}});

  // Not to be opened (another user's disk): the size sysfs gives.
  DiskEntry unopened;
  unopened.index = 90;
  unopened.devicePath = loop.device;
  unopened.sysfsName = loop.device.substr(loop.device.rfind('/') + 1);
  DeviceList seen;
  ASSERT_EQ(seen.Refresh({unopened}), 1u);
  std::vector<PartitionRecord> fromSysfs;
  seen.GetAllPartitions(&fromSysfs);
  ASSERT_EQ(fromSysfs.size(), 1u);
  EXPECT_NE(seen.DiskError(90), 0);
  EXPECT_EQ(fromSysfs[0].length, kDiskSectors);
  EXPECT_EQ(fromSysfs[0].totalBytes, kDiskSectors * 512);

  ExpectDeepScanFindsPicture(all[0], kPictureSector, picture.size());
}

// The same disk with one partition that ends before the last whole cylinder: the free space
// after it runs to the disk's last sector, and its deep scan reaches the partial cylinder.
TEST_F(DeviceListTest, FreeSpaceAfterTheLastPartitionIsListedAndScannedToTheLastSector) {
  if (!CanUseLoopDevices()) GTEST_SKIP() << "SKIP: needs root and losetup";
  const std::string disk = MakeDisk("one.img", "label: dos\\nstart=2048, size=20480, type=83\\n");
  const std::vector<uint8_t> picture = PutPicture(dir_, disk, kPictureSector);
  ASSERT_FALSE(picture.empty());
  const LoopDevice loop(disk);
  if (loop.device.empty()) GTEST_SKIP() << "SKIP: no loop device to be had";

  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, loop.device, 512), 0);
  DeviceList list;
  const auto all = List(&list);
  ExpectRecords(all, 0,
                {{2048, 20480, 1, 0x83, "", ""}, {22528, kDiskSectors - 22528, 0, 0, "", ""}});
  ExpectDeepScanFindsPicture(all[1], kPictureSector, picture.size());
}

TEST(BlockDevices, FileSystemNamesAndGptTypes) {
  EXPECT_EQ(FileSystemDisplayName("vfat", "FAT32"), "FAT32");
  EXPECT_EQ(FileSystemDisplayName("vfat", "FAT16"), "FAT");
  EXPECT_EQ(FileSystemDisplayName("vfat", "FAT12"), "FAT");
  EXPECT_EQ(FileSystemDisplayName("ntfs", ""), "NTFS");
  EXPECT_EQ(FileSystemDisplayName("exfat", "1.0"), "exFAT");
  EXPECT_EQ(FileSystemDisplayName("ext4", "1.0"), "ext4");
  EXPECT_EQ(FileSystemDisplayName("ntfs3", ""), "NTFS");
  EXPECT_EQ(KnownFileSystemName("msdos", "FAT32"), "FAT32");
  EXPECT_EQ(KnownFileSystemName("ext4", ""), "");
  EXPECT_EQ(MbrTypeForGptType("ebd0a0a2-b9e5-4433-87c0-68b6b72699c7"), 0x07);
  EXPECT_EQ(MbrTypeForGptType("c12a7328-f81f-11d2-ba4b-00a0c93ec93b"), 0xEF);
  EXPECT_EQ(MbrTypeForGptType(""), kOtherPartitionType);
}

}  // namespace
