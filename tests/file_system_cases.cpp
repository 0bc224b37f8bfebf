#include "file_system_cases.h"

const std::vector<FileSystemCase>& FileSystemCases() {
  static const std::vector<FileSystemCase> cases = {
      {RecognizedFileSystem::kFat,
       "FAT",
       {"fat12.img", "fat16.img", "fat32.img", "fat32_4k.img"},
       {{"fat16.img", "FAT16"}, {"fat32.img", "FAT32"}},
       {"fat_boot_sector", "fat_directory", "professional_fat", "quick_fat_image"}},
      {RecognizedFileSystem::kNtfs,
       "NTFS",
       // ntfs_c64k: 64 KiB clusters, a sectors-per-cluster byte of 128.
       {"ntfs.img", "ntfs_4k.img", "ntfs_c512.img", "ntfs_c64k.img"},
       {{"ntfs.img", "NTFS"}},
       {"ntfs_boot_sector", "ntfs_record", "quick_ntfs_image"}},
      // Its quick engine finds nothing: no damage to look at, its superblock test fuzzed with
      // the recognition.
      {RecognizedFileSystem::kExt, "Ext", {"ext4.img"}, {}, {"fs_recognition"}},
  };
  return cases;
}
