#pragma once
// A small sysfs tree and mount table as the kernel shows them, built in a test's scratch folder:
//   fxa (250:0, 4096-byte logical sectors) with fxa1 (512-byte units 2048..4095) and fxa2
//   (4096..12287); dm-0 (253:0) mapped over fxa2, and the file system of `folderDevice` (the
//   test's own folder) standing on dm-0; dm-1 (253:1) listed as its own slave;
//   fxb (250:16) and fxc (250:32), the two devices of one btrfs file system mounted from
//   /dev/fxb as anonymous device 0:45 at "/mnt/two disks" (written "\040" in the table);
//   a tmpfs at 0:46, and a btrfs at 0:47 whose source is on no device;
//   loop7 (7:0) over the file "image.bin" beside the tree, with its partition loop7p1 (259:0);
//   fxa3 (250:3), a partition whose start in bytes does not fit 64 bits.
#include <sys/sysmacros.h>

#include <cstdint>
#include <string>

#include "platform/device_identity.h"

struct SysfsFixture {
  static constexpr uint32_t kDiskSectorSize = 4096;
  static uint64_t Disk() { return makedev(250, 0); }
  static uint64_t MappedVolume() { return makedev(253, 0); }
  static uint64_t MappedLoop() { return makedev(253, 1); }
  static uint64_t BtrfsFirst() { return makedev(250, 16); }
  static uint64_t BtrfsSecond() { return makedev(250, 32); }
  static uint64_t Btrfs() { return makedev(0, 45); }
  static uint64_t Tmpfs() { return makedev(0, 46); }
  static uint64_t LostBtrfs() { return makedev(0, 47); }
  static uint64_t LoopPartition() { return makedev(259, 0); }
  static uint64_t HugePartition() { return makedev(250, 3); }
  // fxa1 and fxa2 as byte stretches of fxa.
  static StorageStretch FirstPartition() { return {false, Disk(), 0, 2048ull * 512, 2048ull * 512}; }
  static StorageStretch SecondPartition() { return {false, Disk(), 0, 4096ull * 512, 8192ull * 512}; }

  SystemTables tables;
  std::string loopImage;  // the file behind loop7
};

// Builds the tree under root; folderDevice must not be one of the fixture's own numbers.
SysfsFixture MakeSysfsFixture(const std::string& root, uint64_t folderDevice);
