#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/devices/device_list.h"
#include "engine/devices/disk_image_copier.h"
#include "faulty_source.h"
#include "fixture_images.h"
#include "platform/block_devices.h"
#include "platform/device_identity.h"
#include "platform/disk_registry.h"
#include "platform/win_error.h"
#include "test_support.h"
#include "user_race.h"

namespace {

constexpr uint32_t kSectors = 2048;  // a 1 MiB disk of 512-byte sectors

struct Progress {
  std::vector<int32_t> percents;
  std::vector<uint64_t> done;
  std::vector<int32_t> remaining;
  uint64_t total = 0;
  int cancelAfter = -1;  // answer CancelCode at this call
};

int32_t OnProgress(void* context, int32_t percent, uint64_t done, uint64_t total,
                   int32_t remaining) {
  auto* p = static_cast<Progress*>(context);
  p->percents.push_back(percent);
  p->done.push_back(done);
  p->remaining.push_back(remaining);
  p->total = total;
  if (p->cancelAfter >= 0 && static_cast<int>(p->done.size()) > p->cancelAfter) return CancelCode;
  return 0;
}

class DiskImageCopierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DiskRegistry::Instance().UnregisterAll();
    DiskRegistry::Instance().SetIncludeSystemDisks(false);
    disk_ = RandomBytes(kSectors * 512, 1234);
    diskPath_ = dir_.File("disk.img");
    WriteFileBytes(diskPath_, disk_);
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, diskPath_, 512), 0);
  }
  void TearDown() override {
    DiskRegistry::Instance().UnregisterAll();
    DiskRegistry::Instance().SetIncludeSystemDisks(true);
  }

  int32_t Copy(uint64_t start, uint64_t count, const std::string& image, Progress* progress,
               DiskImageJob* job) {
    job->callback = OnProgress;
    return RunDiskImageJob(job, 0, start, count, image, progress);
  }

  std::vector<uint8_t> Sectors(uint64_t start, uint64_t count) const {
    return {disk_.begin() + start * 512, disk_.begin() + (start + count) * 512};
  }

  ScratchDir dir_;
  std::vector<uint8_t> disk_;
  std::string diskPath_;
};

TEST_F(DiskImageCopierTest, PartitionAndWholeDiskCopiesAreByteExact) {
  const std::string image = dir_.File("part.img");
  Progress progress;
  DiskImageJob job;
  ASSERT_EQ(Copy(100, 100, image, &progress, &job), 0);
  EXPECT_EQ(ReadFileBytes(image), Sectors(100, 100));
  // A disk that perhaps only root could read: its image is for its owner alone.
  struct stat made {};
  ASSERT_EQ(lstat(image.c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  // 100 sectors are one piece: one report of 100 percent, 100 of 100, no estimate yet.
  ASSERT_EQ(progress.percents.size(), 1u);
  EXPECT_EQ(progress.percents[0], 100);
  EXPECT_EQ(progress.done[0], 100u);
  EXPECT_EQ(progress.total, 100u);
  EXPECT_EQ(progress.remaining[0], -1);
  EXPECT_EQ(job.sectorsCopied, 100u);
  EXPECT_EQ(job.unreadableSectors, 0u);
  EXPECT_EQ(job.target, -1);
  EXPECT_FALSE(job.source.device.IsOpen());

  Progress whole;
  DiskImageJob wholeJob;
  const std::string wholeImage = dir_.File("whole.img");
  ASSERT_EQ(Copy(0, 0, wholeImage, &whole, &wholeJob), 0);  // count 0: the disk's length
  EXPECT_EQ(Sha256OfFile(wholeImage), Sha256OfFile(diskPath_));
  EXPECT_EQ(whole.total, kSectors);
  EXPECT_EQ(whole.percents.size(), kSectors / 128);  // 64 KiB pieces
  EXPECT_EQ(whole.percents.back(), 100);
}

TEST_F(DiskImageCopierTest, FourKibSectorDiskCopiesInItsOwnSectors) {
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, diskPath_, 4096), 0);
  Progress progress;
  DiskImageJob job;
  const std::string image = dir_.File("4k.img");
  ASSERT_EQ(Copy(3, 20, image, &progress, &job), 0);
  EXPECT_EQ(job.sectorSize, 4096);
  EXPECT_EQ(ReadFileBytes(image), Sectors(3 * 8, 20 * 8));
  EXPECT_EQ(progress.percents.size(), 2u);  // 16 + 4 sectors
}

TEST_F(DiskImageCopierTest, UnreadableSectorsBecomeZerosAndTheCopyGoesOn) {
  // Bad sectors inside a piece, across a piece boundary (127/128) and at the disk's end.
  const std::vector<SectorRange> bad = {{130, 3}, {127, 2}, {1000, 1}, {2047, 1}};
  ASSERT_EQ(DiskRegistry::Instance().SetUnreadableSectors(0, bad), 0);
  Progress progress;
  DiskImageJob job;
  const std::string image = dir_.File("failing.img");
  ASSERT_EQ(Copy(0, 0, image, &progress, &job), 0);
  EXPECT_EQ(job.unreadableSectors, 7u);
  EXPECT_EQ(job.sectorsCopied, kSectors);

  std::vector<uint8_t> expected = disk_;
  for (const auto& r : bad)
    std::fill(expected.begin() + r.first * 512, expected.begin() + (r.first + r.count) * 512, 0);
  EXPECT_EQ(ReadFileBytes(image) == expected, true) << "readable sectors exact, zeros elsewhere";
}

// The image is always created new: a name already taken is refused and nothing is written
// through it (as root, a link planted there would lead anywhere; a FIFO would block the copy).
TEST_F(DiskImageCopierTest, AnythingAlreadyAtTheTargetIsRefusedAndLeftAsItWas) {
  const std::string other = dir_.File("other.bin");
  const std::vector<uint8_t> otherBytes(3 << 20, 0xAA);
  WriteFileBytes(other, otherBytes);
  const std::string old = dir_.File("old.img");
  const std::string link = dir_.File("link.img");
  const std::string dangling = dir_.File("dangling.img");
  const std::string hard = dir_.File("hard.img");
  const std::string fifo = dir_.File("fifo.img");
  WriteFileBytes(old, otherBytes);
  ASSERT_EQ(::symlink(other.c_str(), link.c_str()), 0);
  ASSERT_EQ(::symlink(dir_.File("made-through-link.img").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(::link(other.c_str(), hard.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  for (const auto& target : {old, link, dangling, hard, fifo}) {
    SCOPED_TRACE(target);
    Progress progress;
    DiskImageJob job;
    EXPECT_EQ(Copy(0, 10, target, &progress, &job), winerr::kFileExists);
    EXPECT_EQ(job.target, -1);
    EXPECT_TRUE(progress.done.empty());
  }
  EXPECT_EQ(ReadFileBytes(other), otherBytes);
  EXPECT_EQ(ReadFileBytes(old), otherBytes);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("made-through-link.img")));
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

TEST_F(DiskImageCopierTest, FullTargetReturnsItsWriteError) {
  // Room for 64 KiB: the copy of 1 MiB ends with the write error after the first piece.
  Progress progress;
  DiskImageJob job;
  int32_t rc = 0;
  {
    FileSizeLimit limit(64 << 10);
    rc = Copy(0, 0, dir_.File("full.img"), &progress, &job);
  }
  EXPECT_EQ(rc, winerr::kDiskFull);
  EXPECT_EQ(job.sectorsCopied, 128u);
  EXPECT_EQ(job.target, -1);
}

TEST_F(DiskImageCopierTest, CancelLeavesTheSectorsDoneSoFar) {
  Progress progress;
  progress.cancelAfter = 3;
  DiskImageJob job;
  const std::string image = dir_.File("cancelled.img");
  EXPECT_EQ(Copy(10, 0 + 1000, image, &progress, &job), CancelCode);
  EXPECT_EQ(job.sectorsCopied, 4u * 128);
  EXPECT_EQ(progress.done.back(), job.sectorsCopied);
  EXPECT_EQ(ReadFileBytes(image), Sectors(10, job.sectorsCopied));
}

TEST_F(DiskImageCopierTest, TargetsOnTheSourceAndRangesBeyondItAreRefusedUntouched) {
  const std::string link = dir_.File("link.img");
  const std::string hard = dir_.File("hard.img");
  ASSERT_EQ(::symlink(diskPath_.c_str(), link.c_str()), 0);
  ASSERT_EQ(::link(diskPath_.c_str(), hard.c_str()), 0);
  for (const auto& target : {diskPath_, link, hard}) {
    SCOPED_TRACE(target);
    Progress progress;
    DiskImageJob job;
    EXPECT_EQ(Copy(0, 0, target, &progress, &job), winerr::kInvalidParameter);
    EXPECT_EQ(ReadFileBytes(diskPath_), disk_);
  }

  const std::string image = dir_.File("beyond.img");
  struct Range {
    uint64_t start, count;
  } beyond[] = {{kSectors, 1}, {kSectors - 10, 11}, {UINT64_MAX, 2}, {kSectors + 1, 0}};
  for (const auto& r : beyond) {
    Progress progress;
    DiskImageJob job;
    EXPECT_EQ(Copy(r.start, r.count, image, &progress, &job), winerr::kInvalidParameter);
    EXPECT_FALSE(std::filesystem::exists(image));
  }

  Progress progress;
  DiskImageJob job;
  job.callback = OnProgress;
  EXPECT_EQ(RunDiskImageJob(&job, 9, 0, 0, image, &progress), winerr::kFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(image));
}

// As root, the image's folder (in a folder a user owns) swapped for a link to a folder of
// root's, over and over: root's folder gets no image, and every image made is the user's.
TEST_F(DiskImageCopierTest, AnImageFolderSwappedForALinkToRootsFolderGetsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  const ScopedDesktopHome desktop;  // no desktop user: a folder of root's is refused outright
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const VictimFolder victim(dir_.File("victim"), {"root.img", "keep.txt"});
  const std::string parent = dir_.File("par");
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  GiveToRacingUser(parent);
  int made = 0;
  // At least 20 rounds, and on (a bounded number) until one copy got its folder.
  for (int round = 0; round < 20 || (made == 0 && round < 400); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const FolderAndLink pair = MakeFolderAndLink(parent, round, victim.path());
    const std::string& folder = pair.folder;
    Progress progress;
    DiskImageJob job;
    int32_t rc = 0;
    ASSERT_TRUE(WhileSwappedWithLink(pair, [&] { rc = Copy(0, 0, folder + "/disk.img", &progress, &job); }))
        << "the swapper failed";
    struct stat st {};
    if (rc != 0) {
      EXPECT_TRUE(rc == winerr::kAccessDenied || rc == winerr::kNoSuchUser) << rc;
      continue;
    }
    ++made;
    if (lstat((folder + "/disk.img").c_str(), &st) != 0) {
      ADD_FAILURE() << "the image is not in " << folder;
      continue;
    }
    EXPECT_EQ(st.st_uid, kRacingUser);
    EXPECT_EQ(st.st_gid, kRacingUser);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(Sha256OfFile(folder + "/disk.img"), Sha256OfFile(diskPath_));
  }
  EXPECT_EQ(victim.Changes(), "");
  EXPECT_GE(made, 1);
}

// As root, a link of one user's to another user's private folder, chosen as the image's folder
// or swapped in for it over and over: the copy and the replace there are refused (two users
// could change the way), and the other user's folder keeps its entries and their content.
TEST_F(DiskImageCopierTest, AUsersLinkToAnotherUsersFolderGetsNoImageAndLosesNoFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  const ScopedDesktopHome desktop;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const VictimFolder others(dir_.File("others"), {"disk.img", "keep.txt"}, kUserWithoutAccount);
  const std::string parent = dir_.File("par");
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  GiveToRacingUser(parent);
  const std::string link = parent + "/mine";
  ASSERT_EQ(symlink(others.path().c_str(), link.c_str()), 0);
  GiveToRacingUser(link);
  {
    Progress progress;
    DiskImageJob job;
    EXPECT_EQ(Copy(0, 0, link + "/new.img", &progress, &job), winerr::kInvalidOwner);
    RemoveReplacedImage(link + "/disk.img");
    EXPECT_EQ(others.Changes(), "");
  }
  int made = 0;
  int replaced = 0;
  for (int round = 0; round < 20 || ((made == 0 || replaced == 0) && round < 400); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const FolderAndLink pair = MakeFolderAndLink(parent, round, others.path());
    const std::string image = pair.folder + "/disk.img";
    WriteFileBytes(image, {1, 2, 3});
    GiveToRacingUser(image);
    Progress progress;
    DiskImageJob job;
    int32_t rc = 0;
    ASSERT_TRUE(WhileSwappedWithLink(pair, [&] {
      RemoveReplacedImage(image);
      rc = Copy(0, 0, image, &progress, &job);
    })) << "the swapper failed";
    struct stat st {};
    const bool kept = lstat(image.c_str(), &st) == 0 && st.st_size == 3;
    if (!kept) ++replaced;
    if (rc != 0) {
      EXPECT_TRUE(rc == winerr::kInvalidOwner || rc == winerr::kFileExists) << rc;
      continue;
    }
    ++made;
    ASSERT_EQ(lstat(image.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kRacingUser);
    EXPECT_EQ(Sha256OfFile(image), Sha256OfFile(diskPath_));
  }
  EXPECT_EQ(others.Changes(), "");
  EXPECT_GE(made, 1);
  EXPECT_GE(replaced, 1);
}

// As root, B's link to A's private folder in a folder of root's that B may change through a
// group A is in too, or through an ACL entry: the copy and the replace through it are refused,
// and A's image stays.
TEST_F(DiskImageCopierTest, AGroupOrAclMembersLinkToAnotherMembersFolderGetsNoImageAndLosesNoFile) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  const ScopedDesktopHome desktop;
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const TwoMembers members(dir_.File("accounts"));
  if (!members.ok()) GTEST_SKIP() << "no user database of the test's own (mount namespaces)";
  const ScopedVariable pkexec("PKEXEC_UID", std::to_string(kMemberA));
  const VictimFolder as(dir_.File("as"), {"disk.img", "keep.txt"}, kMemberA);
  for (const std::string& link : members.LinksOfB(dir_.path(), as.path())) {
    Progress progress;
    DiskImageJob job;
    EXPECT_EQ(Copy(0, 0, link + "/new.img", &progress, &job), winerr::kInvalidOwner) << link;
    RemoveReplacedImage(link + "/disk.img");
    EXPECT_EQ(Copy(0, 0, link + "/disk.img", &progress, &job), winerr::kInvalidOwner) << link;
  }
  EXPECT_EQ(as.Changes(), "");
}

// The way the image dialog uses it: a partition of the device list copied into an image that
// opens as an image source and holds the same file system.
TEST(DiskImageFromDeviceList, PartitionImageHoldsThePartitionsFileSystem) {
  DiskRegistry::Instance().UnregisterAll();
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
  ScratchDir dir;
  const std::string disk = dir.File("disk.img"), part = dir.File("fat.tmp");
  std::string out;
  ASSERT_EQ(RunCommand("truncate -s 64M " + disk + " && printf 'label: dos\\nstart=20480, "
                       "size=20480, type=6\\n' | sfdisk -q " + disk + " && truncate -s 10M " +
                       part + " && mkfs.fat -F 16 -n IMAGED " + part + " && dd if=" + part +
                       " of=" + disk + " bs=512 seek=20480 conv=notrunc status=none 2>&1",
                       &out),
            0)
      << out;
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(5, disk, 512), 0);
  DeviceList list;
  ASSERT_EQ(list.Refresh(), 1u);
  PartitionRecord r, fat;
  while (list.NextPartition(&r)) {
    if (r.partitionType == 6) fat = r;
  }
  ASSERT_EQ(fat.startOffset, 20480u);

  DiskImageJob job;
  const std::string image = dir.File("copy.img");
  ASSERT_EQ(RunDiskImageJob(&job, static_cast<int32_t>(fat.diskNumber), fat.startOffset,
                            fat.length, image, nullptr),
            0);
  EXPECT_EQ(Sha256OfFile(image), Sha256OfFile(part));
  DiskHandle opened;
  ASSERT_EQ(OpenImageFile(&opened, image), 0);
  EXPECT_EQ(opened.totalSectors, fat.length);
  FileSystemProbe probe;
  ASSERT_TRUE(ProbeFileSystem(opened.device, 0, fat.length * 512, 512, &probe));
  EXPECT_EQ(probe.name, "FAT");
  EXPECT_EQ(probe.label, "IMAGED");
  DiskRegistry::Instance().UnregisterAll();
  DiskRegistry::Instance().SetIncludeSystemDisks(true);
}

// The block device node of the disk that holds `folder` ("" when it lies on none: tmpfs, overlay).
std::string NodeOfFolderDisk(const std::string& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return "";
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(
           "/dev", std::filesystem::directory_options::skip_permission_denied, ec)) {
    struct stat dst {};
    if (::lstat(e.path().c_str(), &dst) == 0 && S_ISBLK(dst.st_mode) && dst.st_rdev == st.st_dev)
      return e.path().string();
  }
  return "";
}

// Identity on this machine's own disk: a file in the test's folder lies on the disk that
// holds the folder. Skipped where that folder is on no block device (tmpfs, overlay).
TEST(DeviceIdentity, PathsOnTheFolderDiskAreRecognised) {
  ScratchDir dir;
  const std::string node = NodeOfFolderDisk(dir.path());
  if (node.empty()) GTEST_SKIP() << "the scratch folder lies on no block device node";
  const std::string target = dir.File("new.img");
  EXPECT_TRUE(PathLiesOnDevice(target, node));
  EXPECT_TRUE(TargetMayOverlapSource(target, node, 0, UINT64_MAX));
  EXPECT_FALSE(PathLiesOnDevice("/proc/self/status", node));
}

// An ext4 file system on a loop device over a scratch file, mounted in the scratch folder (needs
// root rights and the loop and ext4 drivers; mounted() says whether it all came up).
class MountedLoopDevice {
 public:
  explicit MountedLoopDevice(const ScratchDir& dir) : mountPoint_(dir.File("mnt")) {
    const std::string backing = dir.File("loop.img");
    std::string out;
    if (::geteuid() != 0 ||
        RunCommand("truncate -s 16M " + backing + " && mkfs.ext4 -q " + backing + " 2>&1") != 0 ||
        RunCommand("losetup -f --show " + backing + " 2>/dev/null", &out) != 0)
      return;
    device_ = out.substr(0, out.find('\n'));
    mounted_ = RunCommand("mkdir -p " + mountPoint_ + " && mount " + device_ + " " + mountPoint_ + " 2>&1") == 0;
  }
  ~MountedLoopDevice() {
    if (mounted_) RunCommand("umount " + mountPoint_);
    if (!device_.empty()) RunCommand("losetup -d " + device_);
  }
  bool mounted() const { return mounted_; }
  const std::string& device() const { return device_; }
  std::string File(const std::string& name) const { return mountPoint_ + "/" + name; }

 private:
  std::string mountPoint_;
  std::string device_;
  bool mounted_ = false;
};

// A block device as the copy's source: an image on the file system that the device holds is
// refused before anything is read or created.
TEST(DeviceIdentity, TheCopierRefusesAnImageOnTheBlockDeviceItCopies) {
  ScratchDir dir;
  MountedLoopDevice loop(dir);
  if (!loop.mounted()) GTEST_SKIP() << "no loop device with a mounted file system (needs root rights)";
  DiskRegistry::Instance().UnregisterAll();
  DiskRegistry::Instance().SetIncludeSystemDisks(false);
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(7, loop.device(), 512), 0);
  const std::string target = loop.File("self.img");
  DiskImageJob job;
  EXPECT_EQ(RunDiskImageJob(&job, 7, 0, 8, target, nullptr), winerr::kInvalidParameter);
  EXPECT_FALSE(std::filesystem::exists(target));
  // The same device copied into the scratch folder, which lies elsewhere, is copied.
  DiskImageJob elsewhere;
  EXPECT_EQ(RunDiskImageJob(&elsewhere, 7, 0, 8, dir.File("copy.img"), nullptr), 0);
  DiskRegistry::Instance().UnregisterAll();
  DiskRegistry::Instance().SetIncludeSystemDisks(true);
}

}  // namespace

// ---- a disk that fails where the test says (a FUSE file system of the tests' own) ----

namespace {

class FailingDiskImageCopy : public ::testing::Test {
 protected:
  static constexpr uint32_t kDiskSectors = 16384;  // 8 MiB

  void SetUp() override {
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    DiskRegistry::Instance().UnregisterAll();
    DiskRegistry::Instance().SetIncludeSystemDisks(false);
    disk_ = RandomBytes(kDiskSectors * 512, 51);
    WriteFileBytes(dir_.File("disk.img"), disk_);
    source_ = std::make_unique<FaultySource>(dir_.File("disk.img"), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(0, source_->path(), 512), 0);
  }
  void TearDown() override {
    DiskRegistry::Instance().UnregisterAll();
    DiskRegistry::Instance().SetIncludeSystemDisks(true);
  }

  ScratchDir dir_;
  std::vector<uint8_t> disk_;
  std::unique_ptr<FaultySource> source_;
};

}  // namespace

// Bad stretches of one sector, of a few over a piece's seam, and of 1 MiB: the image holds every
// other sector exactly and zeros there, the count is theirs, and the copy read the stretches in
// a fraction of a read per sector.
TEST_F(FailingDiskImageCopy, UnreadableStretchesCostOnlyTheirSectorsInFewReads) {
  const std::vector<std::pair<uint64_t, uint64_t>> bad = {{300, 1}, {1022, 4}, {6000, 2048}};
  for (const auto& [first, count] : bad) source_->FailSectors(first, count);
  source_->ResetCounts();
  Progress progress;
  DiskImageJob job;
  job.callback = OnProgress;
  const std::string image = dir_.File("copy.img");
  ASSERT_EQ(RunDiskImageJob(&job, 0, 0, 0, image, &progress), 0);
  EXPECT_FALSE(job.sourceGone);
  EXPECT_EQ(job.sectorsCopied, kDiskSectors);
  EXPECT_EQ(job.unreadableSectors, 1u + 4u + 2048u);
  std::vector<uint8_t> expected = disk_;
  for (const auto& [first, count] : bad)
    std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(first * 512), count * 512, 0);
  EXPECT_TRUE(ReadFileBytes(image) == expected) << "readable sectors exact, zeros elsewhere";
  EXPECT_LT(source_->Counts().reads, 2053u / 4 + kDiskSectors / 128);
}

// The disk goes away halfway (the system says so, or every read fails, also where it read
// before): the copy ends within a few reads, says so, and the image holds what came before.
TEST_F(FailingDiskImageCopy, AVanishedDiskEndsTheCopyAtOnceWithAPartialImage) {
  enum class How { kNoDeviceAddress, kEveryReadFails };
  for (const How how : {How::kNoDeviceAddress, How::kEveryReadFails}) {
    SCOPED_TRACE(static_cast<int>(how));
    source_->Heal();
    struct Watch {
      FaultySource* source;
      How how;
      uint64_t readsAtVanish = 0;
      bool vanished = false;
    } watch{source_.get(), how};
    DiskImageJob job;
    job.callback = [](void* context, int32_t, uint64_t done, uint64_t total, int32_t) -> int32_t {
      auto* w = static_cast<Watch*>(context);
      if (!w->vanished && done * 2 >= total) {
        w->vanished = true;
        w->readsAtVanish = w->source->Counts().reads;
        if (w->how == How::kEveryReadFails) w->source->FailSectors(0, kDiskSectors);
        else w->source->VanishNow();
      }
      return 0;
    };
    const std::string image = dir_.File(how == How::kEveryReadFails ? "eio.img" : "enxio.img");
    EXPECT_EQ(RunDiskImageJob(&job, 0, 0, 0, image, &watch), kSourceStoppedAnswering);
    EXPECT_TRUE(job.sourceGone);
    EXPECT_LT(source_->Counts().reads - watch.readsAtVanish, 24u);
    ASSERT_GE(job.sectorsCopied, kDiskSectors / 2);
    ASSERT_LT(job.sectorsCopied, kDiskSectors);
    const std::vector<uint8_t> copied = ReadFileBytes(image);
    ASSERT_EQ(copied.size(), job.sectorsCopied * 512);
    EXPECT_TRUE(std::equal(copied.begin(), copied.begin() + kDiskSectors / 2 * 512, disk_.begin()));
  }
}
