/*
 * Builds a directory tree and a mount table that device lookups can read in place of the real
 * ones. Each device gets a folder with its attribute files and a link under dev/block named by its
 * number, which is how a lookup gets from a number to a folder. The returned tables hold the paths
 * of the tree and the mount table, so a test must keep root for as long as it uses them.
 */
#include "sysfs_fixture.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Parent folders are made as needed, so callers can write in any order. The added line end matches
// real sysfs attributes, which readers have to strip.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text << "\n";
}

// The target is stored as given and resolved from the folder holding the link, so each caller's
// count of "../" must fit the depth of the link. The target need not exist yet.
void Link(const fs::path& link, const std::string& target) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// Gives the "250:1" form, used both as the content of dev files and as the link names under
// dev/block.
std::string Number(uint64_t dev) { return std::to_string(major(dev)) + ":" + std::to_string(minor(dev)); }

}  // namespace

SysfsFixture MakeSysfsFixture(const std::string& root, uint64_t folderDevice) {
  SysfsFixture fixture;
  const fs::path sys = fs::path(root) / "sys";
  const fs::path disks = sys / "devices" / "fix" / "block";
  const fs::path mapped = sys / "devices" / "virtual" / "block";
  Write(disks / "fxa" / "dev", Number(SysfsFixture::Disk()));
  // Counted in 512-byte units whatever the logical sector size, so 16384 is 8 MiB, or 2048 sectors
  // of 4096 bytes.
  Write(disks / "fxa" / "size", "16384");
  Write(disks / "fxa" / "queue" / "logical_block_size", std::to_string(SysfsFixture::kDiskSectorSize));
  // The start of fxa3 is 2 to the power 55. Times 512 that is 2 to the power 64, one more than a
  // 64-bit number can hold.
  const struct {
    const char* name;
    uint64_t dev;
    int number;
    const char* start;
    const char* size;
  } parts[] = {{"fxa1", makedev(250, 1), 1, "2048", "2048"},
               {"fxa2", makedev(250, 2), 2, "4096", "8192"},
               {"fxa3", SysfsFixture::HugePartition(), 3, "36028797018963968", "1"}};
  for (const auto& p : parts) {
    Write(disks / "fxa" / p.name / "dev", Number(p.dev));
    Write(disks / "fxa" / p.name / "partition", std::to_string(p.number));
    Write(disks / "fxa" / p.name / "start", p.start);
    Write(disks / "fxa" / p.name / "size", p.size);
    Link(sys / "dev" / "block" / Number(p.dev), "../../devices/fix/block/fxa/" + std::string(p.name));
  }
  Link(sys / "dev" / "block" / Number(SysfsFixture::Disk()), "../../devices/fix/block/fxa");

  Write(mapped / "dm-0" / "dev", Number(SysfsFixture::MappedVolume()));
  Link(mapped / "dm-0" / "slaves" / "fxa2", "../../../../fix/block/fxa/fxa2");
  Link(sys / "dev" / "block" / Number(SysfsFixture::MappedVolume()), "../../devices/virtual/block/dm-0");
  Write(mapped / "dm-1" / "dev", Number(SysfsFixture::MappedLoop()));
  // The link leads back to dm-1 itself, so a walk down the slaves ends only if the reader guards
  // against cycles.
  Link(mapped / "dm-1" / "slaves" / "dm-1", "../../dm-1");
  Link(sys / "dev" / "block" / Number(SysfsFixture::MappedLoop()), "../../devices/virtual/block/dm-1");
  // The class name differs from the folder name dm-0, so /dev/fixdm0 can be resolved only by
  // following this link.
  Link(sys / "class" / "block" / "fixdm0", "../../devices/virtual/block/dm-0");

  for (const auto& [name, dev] : {std::pair{"fxb", SysfsFixture::BtrfsFirst()}, std::pair{"fxc", SysfsFixture::BtrfsSecond()}}) {
    Write(disks / name / "dev", Number(dev));
    Link(sys / "dev" / "block" / Number(dev), "../../devices/fix/block/" + std::string(name));
    Link(sys / "class" / "block" / name, "../../devices/fix/block/" + std::string(name));
    Link(sys / "fs" / "btrfs" / "5d1c8e52-7a0b-4c1e-9f3e-2b6a1d0c9e11" / "devices" / name,
         "../../../../devices/fix/block/" + std::string(name));
  }
  // Stands beside the file system's folder but has no devices in it, so a search through btrfs
  // must pass over it.
  fs::create_directories(sys / "fs" / "btrfs" / "features");

  fixture.loopImage = (fs::path(root) / "image.bin").string();
  Write(fixture.loopImage, "an image");
  Write(disks / "loop7" / "dev", "7:0");
  Write(disks / "loop7" / "loop" / "backing_file", fixture.loopImage);
  // The partition's major number, 259, is not the 7 of its loop device, so only the folder nesting
  // ties the two together.
  Write(disks / "loop7" / "loop7p1" / "dev", Number(SysfsFixture::LoopPartition()));
  Write(disks / "loop7" / "loop7p1" / "partition", "1");
  Write(disks / "loop7" / "loop7p1" / "start", "2048");
  Write(disks / "loop7" / "loop7p1" / "size", "2048");
  Link(sys / "dev" / "block" / "7:0", "../../devices/fix/block/loop7");
  Link(sys / "dev" / "block" / Number(SysfsFixture::LoopPartition()), "../../devices/fix/block/loop7/loop7p1");

  // The first row has an optional field before the lone dash and the others have none, so a reader
  // must look for the dash and not count columns.
  std::string table =
      "45 28 " + Number(SysfsFixture::Btrfs()) +
      " / /mnt/two\\040disks rw,relatime shared:40 - btrfs /dev/fxb rw,space_cache=v2,subvolid=5,subvol=/\n"
      "46 28 " + Number(SysfsFixture::Tmpfs()) + " / /run/user/1000 rw,nosuid - tmpfs tmpfs rw,size=1024k\n"
      "47 28 " + Number(SysfsFixture::LostBtrfs()) + " / /mnt/lost rw - btrfs /dev/fxgone rw\n";
  // The test's own folder: through sysfs when its file system has a device number, else
  // through the mount's source as btrfs and FUSE show it.
  if (major(folderDevice) != 0)
    Link(sys / "dev" / "block" / Number(folderDevice), "../../devices/virtual/block/dm-0");
  else
    table += "48 28 " + Number(folderDevice) + " / /work rw - ext4 /dev/fixdm0 rw\n";
  Write(fs::path(root) / "mountinfo", table);
  fixture.tables.sysfs = sys.string();
  fixture.tables.mountTable = (fs::path(root) / "mountinfo").string();
  return fixture;
}
