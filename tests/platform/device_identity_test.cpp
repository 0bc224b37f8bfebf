#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/device_file.h"
#include "platform/device_identity.h"
#include "platform/mount_table.h"
#include "sysfs_fixture.h"
#include "test_support.h"

namespace {

StorageStretch WholeDisk(uint64_t dev) { return {false, dev, 0, 0, UINT64_MAX}; }

class DeviceIdentityFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    struct stat st {};
    ASSERT_EQ(::stat(dir_.path().c_str(), &st), 0);
    folderDevice_ = st.st_dev;
    if (major(folderDevice_) == 250 || major(folderDevice_) == 253)
      GTEST_SKIP() << "the scratch folder's device number is one of the fixture's";
    fixture_ = MakeSysfsFixture(dir_.path() + "/tree", folderDevice_);
  }

  // The file behind the fixture's loop device, as a stretch.
  StorageStretch LoopImage() const {
    struct stat st {};
    EXPECT_EQ(::stat(fixture_.loopImage.c_str(), &st), 0);
    return {true, st.st_dev, st.st_ino, 0, UINT64_MAX};
  }

  ScratchDir dir_;
  uint64_t folderDevice_ = 0;
  SysfsFixture fixture_;
};

// Each file system's device number to what it stands on: a mapped volume down to the partition
// under it, btrfs to every one of its devices, tmpfs to nothing.
TEST_F(DeviceIdentityFixture, AFileSystemIsFollowedDownToItsDisks) {
  using F = SysfsFixture;
  const struct {
    const char* what;
    uint64_t fileSystem;
    bool known;
    std::vector<StorageStretch> on;
    std::vector<StorageStretch> notOn;
  } cases[] = {
      {"device mapper over fxa2", F::MappedVolume(), true, {F::SecondPartition(), WholeDisk(F::Disk())},
       {F::FirstPartition(), WholeDisk(F::BtrfsFirst())}},
      {"btrfs over fxb and fxc", F::Btrfs(), true, {WholeDisk(F::BtrfsFirst()), WholeDisk(F::BtrfsSecond())},
       {WholeDisk(F::Disk())}},
      {"tmpfs", F::Tmpfs(), true, {}, {WholeDisk(F::Disk()), WholeDisk(F::BtrfsFirst())}},
      {"btrfs from a device that is nowhere", F::LostBtrfs(), false, {}, {}},
      {"a mapped device that is its own slave", F::MappedLoop(), false, {}, {}},
      {"a partition past 64-bit bytes", F::HugePartition(), false, {}, {}},
      {"a partition of a loop device", F::LoopPartition(), true, {LoopImage(), {false, makedev(7, 0), 0, 2048ull * 512, 1}},
       {{false, makedev(7, 0), 0, 0, 2048ull * 512}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<StorageStretch> storage;
    EXPECT_EQ(StorageUnderFileSystem(c.fileSystem, &storage, fixture_.tables), c.known);
    if (!c.known) continue;
    if (c.on.empty()) {
      EXPECT_TRUE(storage.empty());
    }
    for (const auto& s : c.on) EXPECT_TRUE(StorageOverlaps(storage, {s}));
    for (const auto& s : c.notOn) EXPECT_FALSE(StorageOverlaps(storage, {s}));
  }
}

// A folder, and one not made yet, lie where their file system lies.
TEST_F(DeviceIdentityFixture, AFolderLiesOnTheDisksUnderItsFileSystem) {
  for (const std::string& folder : {dir_.path(), dir_.path() + "/not/made/yet"}) {
    SCOPED_TRACE(folder);
    std::vector<StorageStretch> storage;
    ASSERT_TRUE(StorageUnderFolder(folder, &storage, fixture_.tables));
    EXPECT_TRUE(StorageOverlaps(storage, {SysfsFixture::SecondPartition()}));
    EXPECT_FALSE(StorageOverlaps(storage, {SysfsFixture::FirstPartition()}));
  }
}

// Mount points with a space, tab or backslash are written as octal escapes.
TEST_F(DeviceIdentityFixture, TheMountTableUnescapesPaths) {
  std::vector<MountEntry> mounts;
  ASSERT_TRUE(ReadMountTable(&mounts, fixture_.tables.mountTable));
  const MountEntry* btrfs = FindMountOf(mounts, SysfsFixture::Btrfs());
  ASSERT_NE(btrfs, nullptr);
  EXPECT_EQ(btrfs->mountPoint, "/mnt/two disks");
  EXPECT_EQ(btrfs->fsType, "btrfs");
  EXPECT_EQ(btrfs->source, "/dev/fxb");
}

// What a geometry answer means as a sector size: powers of two from 512 to 65536 stand, anything
// else is a classic 512-byte disk.
TEST(SectorSize, OnlyPowersOfTwoFrom512To65536Stand) {
  const struct {
    uint64_t reported;
    uint32_t used;
  } cases[] = {{0, 512},      {1, 512},       {256, 512},      {511, 512},   {512, 512},
               {520, 512},    {1024, 1024},   {3072, 512},     {4096, 4096}, {65536, 65536},
               {131072, 512}, {1ull << 32, 512}, {UINT64_MAX, 512}};
  for (const auto& c : cases) EXPECT_EQ(UsableSectorSize(c.reported), c.used) << c.reported;
}

}  // namespace
