// The deep NTFS engine on a whole disk: an MBR disk made by sfdisk with the NTFS fixture volume
// laid into its partition at sector 2048 and damaged with dd and mkntfs. A deep scan of the
// whole disk must give back what the scan of the partition alone gives back.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "recovery_campaign.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

constexpr uint64_t kPartitionStart = 2048;
constexpr int32_t kDiskNumber = 90;

// Path and recovered content of every file the deep NTFS engine lists.
using DeepNtfsFiles = std::set<std::pair<std::string, std::string>>;

DeepNtfsFiles DeepNtfsFilesOf(IFileRecoveryParse& engine, const std::string& out) {
  EXPECT_EQ(CreateOutputFolder(out), 0);
  DeepNtfsFiles files;
  std::set<std::pair<uint64_t, std::string>> listed;  // a volume's start and a path
  int n = 0;
  for (const FoundFileRecord& r : ListAllTypes(engine)) {
    if (r.engineKind != kEngineDeepNtfs || r.isFolder) continue;
    std::string path;
    EXPECT_EQ(engine.GetItemPath(&r, &path), 0) << RecordName(r);
    path += RecordName(r);
    const RecoveredItem made = RecoverLikeTheRun(engine, r, out + "/" + std::to_string(++n));
    files.emplace(path, made.result == 0 ? Sha256OfFile(made.path) : "not recovered");
    EXPECT_TRUE(listed.emplace(r.partitionStartSector, path).second) << "listed twice: " << path;
  }
  return files;
}

// Where the carved rows of a scan begin, on the source.
std::set<uint64_t> CarvedSectorsOf(IFileRecoveryParse& engine) {
  std::set<uint64_t> sectors;
  for (const FoundFileRecord& r : ListAllTypes(engine))
    if (r.engineKind == kEngineCarving) sectors.insert(r.entrySector);
  return sectors;
}

std::set<std::string> ContentsOf(const DeepNtfsFiles& files) {
  std::set<std::string> contents;
  for (const auto& f : files) contents.insert(f.second);
  return contents;
}

// `ntfs.img` in partition 1 (at sector 2048) of an MBR disk, its volume damaged by `damage`
// (shell commands on $PART, the volume alone, before it is laid into the disk), and the disk
// after that by `diskDamage` (on $DISK).
std::string MakeDisk(const ScratchDir& dir, const std::string& damage,
                     const std::string& diskDamage) {
  const std::string part = CopyFixtureToTemp("ntfs.img", dir.path());
  const std::string disk = dir.File("disk.img");
  const uint64_t sectors = std::stoull(LoadInfo("ntfs.img").at("image_bytes")) / 512;
  const std::string table = "label: dos\\nstart=" + std::to_string(kPartitionStart) +
                            ", size=" + std::to_string(sectors) + ", type=7\\n";
  const std::string script =
      "set -e; PART='" + part + "'; DISK='" + disk + "'; " + damage + "\n" +
      "truncate -s " + std::to_string((kPartitionStart + sectors + 2048) * 512) + " \"$DISK\"\n" +
      "printf '" + table + "' | sfdisk -q \"$DISK\" >/dev/null\n" +
      "dd if=\"$PART\" of=\"$DISK\" bs=512 seek=" + std::to_string(kPartitionStart) +
      " conv=notrunc status=none\n" + diskDamage + "\n";
  const std::string file = dir.File("make.sh");
  WriteFileBytes(file, std::vector<uint8_t>(script.begin(), script.end()));
  std::string output;
  EXPECT_EQ(RunCommand("bash '" + file + "' 2>&1", &output), 0) << output;
  return disk;
}

// Both ways round: what one scan gives back and the other does not.
void ExpectSameFiles(const DeepNtfsFiles& whole, const DeepNtfsFiles& partition) {
  for (const auto& [path, content] : whole)
    EXPECT_TRUE(partition.count({path, content}))
        << "only the whole disk's: " << path << " (" << content << ")";
  for (const auto& [path, content] : partition)
    EXPECT_TRUE(whole.count({path, content}))
        << "only the partition's: " << path << " (" << content << ")";
}

TEST(DeepNtfsWholeDisk, GivesBackWhatThePartitionScanGivesBack) {
  REQUIRE_FIXTURE("ntfs.img");
  if (RunCommand("command -v sfdisk >/dev/null && command -v mkntfs >/dev/null") != 0)
    GTEST_SKIP() << "SKIP: sfdisk or mkntfs missing";
  const auto info = LoadInfo("ntfs.img");
  const uint64_t sectors = std::stoull(info.at("image_bytes")) / 512;
  const uint64_t mftByte = std::stoull(info.at("mft_lcn")) * std::stoull(info.at("cluster_size"));
  const std::string format = "mkntfs -F -Q -q -s 512 -p 2048 \"$PART\" >/dev/null 2>&1";
  const std::string zeroMftHead = "dd if=/dev/zero of=\"$PART\" bs=1024 seek=" +
                                  std::to_string(mftByte / 1024) +
                                  " count=16 conv=notrunc status=none";
  // The volume's $MFT fills 27 clusters of 4 KiB: every other one, from its first, zeroed.
  const std::string zeroEveryOther =
      "for i in $(seq 0 2 26); do dd if=/dev/zero of=\"$PART\" bs=4096 seek=$((" +
      std::to_string(mftByte / 4096) + " + i)) count=1 conv=notrunc status=none; done";
  const std::string zeroBoot = "dd if=/dev/zero of=\"$PART\" bs=512 count=1 conv=notrunc status=none";
  const std::string wipeTable = "dd if=/dev/zero of=\"$DISK\" bs=512 count=1 conv=notrunc status=none";
  // A copy of the boot sector in the volume's boot code, before its records: it names no $MFT.
  const std::string strayBootCopy = "dd if=\"$DISK\" of=\"$DISK\" bs=512 skip=2048 seek=2056 "
                                    "count=1 conv=notrunc status=none";
  struct Case {
    const char* name;
    std::string damage;
    std::string diskDamage;
    bool everyDeletedFileBack;  // the partition scan gives each deleted file back
  } cases[] = {
      {"formatted", format, "", true},
      {"first $MFT records zeroed", zeroMftHead, "", true},
      {"every other $MFT block zeroed", zeroEveryOther, "", false},
      // Placed by the table's partition, its cluster size learnt from the records.
      {"boot sector and first $MFT records zeroed", zeroBoot + "; " + zeroMftHead, "", false},
      // Without the table the volume is known by its boot sector, which the sweep meets first.
      {"first $MFT records zeroed, table wiped", zeroMftHead, wipeTable, true},
      {"formatted, table wiped, a stray boot sector", format, wipeTable + "; " + strayBootCopy,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScopedDataHome home;
    const std::string disk = MakeDisk(dir, c.damage, c.diskDamage);
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDiskNumber, disk, 512), 0);
    DeepNtfsFiles partition;
    {
      auto engine = CreateEngineForDisk(kDiskNumber, kPartitionStart, sectors, 'P', kScanModeDeep);
      ASSERT_NE(engine, nullptr);
      ASSERT_EQ(engine->Scan(nullptr), 0);
      partition = DeepNtfsFilesOf(*engine, dir.File("partition"));
    }
    DiskRegistry::Instance().Unregister(kDiskNumber);
    auto whole = CreateEngineForImage(disk, 1001, kScanModeDeep);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->Scan(nullptr), 0);
    ExpectSameFiles(DeepNtfsFilesOf(*whole, dir.File("whole")), partition);

    EXPECT_FALSE(partition.empty());
    if (!c.everyDeletedFileBack) continue;
    const std::set<std::string> contents = ContentsOf(partition);
    for (const TruthEntry& t : LoadTruth("ntfs.img")) {
      if (!t.isDir && t.state == "deleted") {
        EXPECT_TRUE(contents.count(t.sha256)) << t.path;
      }
    }
  }
}

// A volume laid into a disk: a fixture image or one made by `make` (shell commands that
// leave the volume in $PART), then damaged by `damage` (on $PART).
struct DiskVolume {
  std::string fixture;
  std::string make;
  uint64_t sectors = 0;  // the volume's, in the disk's sectors
  std::string damage;
};

struct LaidDisk {
  std::string path;
  std::vector<std::pair<uint64_t, uint64_t>> partitions;  // start and sectors
};

// An MBR disk of `sectorBytes` sectors (sfdisk, which takes the numbers as they are) holding the
// volumes in that order, 1 MiB apart, each in a partition of type `type`; `diskDamage` then runs
// on $DISK.
LaidDisk LayDisk(const ScratchDir& dir, uint32_t sectorBytes,
                 const std::vector<DiskVolume>& volumes, const std::string& type,
                 const std::string& diskDamage) {
  const uint64_t gap = (1u << 20) / sectorBytes;
  LaidDisk disk;
  disk.path = dir.File("disk.img");
  std::string table = "label: dos\\n";
  std::string lay;
  uint64_t next = gap;
  for (size_t i = 0; i < volumes.size(); ++i) {
    const DiskVolume& v = volumes[i];
    const std::string part = dir.File("part" + std::to_string(i) + ".img");
    std::string make = v.make;
    if (!v.fixture.empty())
      make = "cp '" + CopyFixtureToTemp(v.fixture, dir.path()) + "' \"$PART\"";
    table += "start=" + std::to_string(next) + ", size=" + std::to_string(v.sectors) +
             ", type=" + type + "\\n";
    lay += "PART='" + part + "'; " + make + "; " + v.damage + "\n" +
           "dd if=\"$PART\" of=\"$DISK\" bs=1M oflag=seek_bytes seek=" +
           std::to_string(next * sectorBytes) + " conv=notrunc,sparse status=none\n";
    disk.partitions.emplace_back(next, v.sectors);
    next += v.sectors + gap;
  }
  const std::string script = "set -e; DISK='" + disk.path + "'\n" + "truncate -s " +
                             std::to_string(next * sectorBytes) + " \"$DISK\"\n" +
                             "printf '" + table + "' | sfdisk -q \"$DISK\" >/dev/null\n" + lay +
                             diskDamage + "\n";
  const std::string file = dir.File("lay.sh");
  WriteFileBytes(file, std::vector<uint8_t>(script.begin(), script.end()));
  std::string output;
  EXPECT_EQ(RunCommand("bash '" + file + "' 2>&1", &output), 0) << output;
  return disk;
}

// Every file the partition scans give back, each partition scanned alone, and where their
// carved rows begin.
DeepNtfsFiles PartitionScansOf(const LaidDisk& disk, uint32_t sectorBytes, const ScratchDir& dir,
                               std::set<uint64_t>* carved = nullptr) {
  DeepNtfsFiles files;
  EXPECT_EQ(DiskRegistry::Instance().RegisterImage(kDiskNumber, disk.path, sectorBytes), 0);
  int n = 0;
  for (const auto& [start, sectors] : disk.partitions) {
    auto engine = CreateEngineForDisk(kDiskNumber, start, sectors, 'P', kScanModeDeep);
    EXPECT_NE(engine, nullptr);
    if (engine == nullptr) break;
    EXPECT_EQ(engine->Scan(nullptr), 0);
    const DeepNtfsFiles one = DeepNtfsFilesOf(*engine, dir.File("partition" + std::to_string(++n)));
    if (carved != nullptr) {
      const std::set<uint64_t> sectors = CarvedSectorsOf(*engine);
      carved->insert(sectors.begin(), sectors.end());
    }
    EXPECT_FALSE(one.empty());
    files.insert(one.begin(), one.end());
  }
  DiskRegistry::Instance().Unregister(kDiskNumber);
  return files;
}

// The whole disk scanned as an image file and, on 4096-byte sectors, as a disk of such
// sectors: each gives back what the partition scans give back, every file once, and carves no
// file the partition scans do not (a carved copy of a listed file is no file of its own).
void ExpectWholeDiskGivesBack(const LaidDisk& disk, uint32_t sectorBytes, const ScratchDir& dir) {
  std::set<uint64_t> partitionCarved;
  const DeepNtfsFiles partitions = PartitionScansOf(disk, sectorBytes, dir, &partitionCarved);
  {
    SCOPED_TRACE("as an image");
    auto whole = CreateEngineForImage(disk.path, 1001, kScanModeDeep);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->Scan(nullptr), 0);
    ExpectSameFiles(DeepNtfsFilesOf(*whole, dir.File("image")), partitions);
    for (uint64_t sector : CarvedSectorsOf(*whole))
      EXPECT_TRUE(partitionCarved.count(sector)) << "carved only on the whole disk: " << sector;
  }
  if (sectorBytes == 512) return;
  SCOPED_TRACE("as a disk");
  ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDiskNumber, disk.path, sectorBytes), 0);
  const uint64_t total = disk.partitions.back().first + disk.partitions.back().second +
                         (1u << 20) / sectorBytes;
  auto whole = CreateEngineForDisk(kDiskNumber, 0, total, 'W', kScanModeDeep);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->Scan(nullptr), 0);
  ExpectSameFiles(DeepNtfsFilesOf(*whole, dir.File("disk")), partitions);
  DiskRegistry::Instance().Unregister(kDiskNumber);
}

// Zeroes `count` blocks of `bytes` from block `seek` of the volume.
std::string ZeroPart(uint64_t bytes, uint64_t seek, uint64_t count) {
  return "dd if=/dev/zero of=\"$PART\" bs=" + std::to_string(bytes) + " seek=" +
         std::to_string(seek) + " count=" + std::to_string(count) + " conv=notrunc status=none";
}

DiskVolume FixtureVolume(const std::string& fixture, uint32_t sectorBytes,
                         const std::string& damage) {
  DiskVolume v;
  v.fixture = fixture;
  v.sectors = std::stoull(LoadInfo(fixture).at("image_bytes")) / sectorBytes;
  v.damage = damage;
  return v;
}

// The boot sector and the $MFT's first 16 KiB of a fixture volume zeroed.
std::string BootAndMftHeadZeroed(const std::string& fixture) {
  const auto info = LoadInfo(fixture);
  const uint64_t sector = std::stoull(info.at("sector_size"));
  const uint64_t mftByte = std::stoull(info.at("mft_lcn")) * std::stoull(info.at("cluster_size"));
  return ZeroPart(sector, 0, 1) + "; " + ZeroPart(1024, mftByte / 1024, 16);
}

// ... and its backup boot sector too, and (`mirror`) the four records of the $MFTMirr that the
// boot sector names.
std::string AllBootSectorsAndMftHeadZeroed(const std::string& fixture, bool mirror) {
  const auto info = LoadInfo(fixture);
  const uint64_t sector = std::stoull(info.at("sector_size"));
  const uint64_t cluster = std::stoull(info.at("cluster_size"));
  const uint64_t sectors = std::stoull(info.at("image_bytes")) / sector;
  std::string zeroMirror;
  if (mirror)
    zeroMirror = "dd if=/dev/zero of=\"$PART\" bs=" + info.at("mft_record_size") +
                 " count=4 oflag=seek_bytes seek=$(($(od -An -t u8 -j 56 -N 8 \"$PART\") * " +
                 std::to_string(cluster) + ")) conv=notrunc status=none; ";
  return zeroMirror + BootAndMftHeadZeroed(fixture) + "; " + ZeroPart(sector, sectors - 1, 1);
}

TEST(DeepNtfsWholeDisk, PlacesEachVolumeByWhatItsOwnSectorsConfirm) {
  REQUIRE_FIXTURE("ntfs.img");
  REQUIRE_FIXTURE("ntfs_4k.img");
  REQUIRE_FIXTURE("ntfs_c64k.img");
  if (RunCommand("command -v sfdisk >/dev/null") != 0) GTEST_SKIP() << "SKIP: sfdisk missing";
  const std::string zeroBoot = ZeroPart(512, 0, 1);
  struct Case {
    const char* name;
    uint32_t sectorBytes;
    std::vector<DiskVolume> volumes;
    std::string type;
    std::string diskDamage;
  } cases[] = {
      // The MBR reads at either sector size; only 4096 puts the volume where its sectors are.
      {"4096-byte sectors, boot sector and $MFT head lost", 4096,
       {FixtureVolume("ntfs_4k.img", 4096, BootAndMftHeadZeroed("ntfs_4k.img"))}, "7", ""},
      // Each volume its own cluster size, in either order.
      {"4 KiB then 64 KiB clusters, boot sectors and $MFT heads lost", 512,
       {FixtureVolume("ntfs.img", 512, BootAndMftHeadZeroed("ntfs.img")),
        FixtureVolume("ntfs_c64k.img", 512, BootAndMftHeadZeroed("ntfs_c64k.img"))},
       "7", ""},
      {"64 KiB then 4 KiB clusters, boot sectors and $MFT heads lost", 512,
       {FixtureVolume("ntfs_c64k.img", 512, BootAndMftHeadZeroed("ntfs_c64k.img")),
        FixtureVolume("ntfs.img", 512, BootAndMftHeadZeroed("ntfs.img"))},
       "7", ""},
      // No boot sector left: the $MFTMirr's own record, where its run puts it, tells.
      {"4 KiB then 64 KiB clusters, both boot sectors and $MFT heads lost", 512,
       {FixtureVolume("ntfs.img", 512, AllBootSectorsAndMftHeadZeroed("ntfs.img", false)),
        FixtureVolume("ntfs_c64k.img", 512,
                      AllBootSectorsAndMftHeadZeroed("ntfs_c64k.img", false))},
       "7", ""},
      // The second's $MFT is whole but nothing else names it: its own records place it. Its
      // first record, followed by the $MFTMirr's, is no mirror of a volume nobody knows.
      {"64 KiB then 4 KiB clusters, the second without boot sectors", 512,
       {FixtureVolume("ntfs_c64k.img", 512, BootAndMftHeadZeroed("ntfs_c64k.img")),
        FixtureVolume("ntfs.img", 512, zeroBoot + "; " + ZeroPart(512, 65535, 1))},
       "7", ""},
      // Not found through the table: only the backup boot sector at its end tells.
      {"type 0x83, boot sector and $MFT head lost", 512,
       {FixtureVolume("ntfs.img", 512, BootAndMftHeadZeroed("ntfs.img"))}, "83", ""},
      // The table's entry made again 16 sectors into the volume: its end holds the volume's
      // backup boot sector all the same, which says where the volume starts.
      {"entry moved into the volume, boot sector and $MFT head lost", 512,
       {FixtureVolume("ntfs.img", 512, BootAndMftHeadZeroed("ntfs.img"))}, "7",
       "printf 'label: dos\\nstart=2064, size=65520, type=7\\n' | sfdisk -q \"$DISK\" >/dev/null"},
      // No table and no boot sector in front of the records: the backup boot sector at the
      // volume's end is met only after them.
      {"table wiped, boot sector and $MFT head lost", 512,
       {FixtureVolume("ntfs.img", 512, BootAndMftHeadZeroed("ntfs.img"))}, "7",
       "dd if=/dev/zero of=\"$DISK\" bs=512 count=1 conv=notrunc status=none"},
      {"entry deleted, boot sector and $MFT head lost", 512,
       {FixtureVolume("ntfs.img", 512, BootAndMftHeadZeroed("ntfs.img"))}, "7",
       "sfdisk -q --delete \"$DISK\" 1 >/dev/null 2>&1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScopedDataHome home;
    const LaidDisk disk = LayDisk(dir, c.sectorBytes, c.volumes, c.type, c.diskDamage);
    ExpectWholeDiskGivesBack(disk, c.sectorBytes, dir);
  }
}

std::string PopulateTool() { return FixtureDir() + "/../tests/fixtures/ntfs_populate"; }

// A whole disk whose table lost the entry of an intact volume: its files come back once each,
// deleted where the partition scan says so, and carving adds no copy of them (the partition
// scan sweeps only the volume's free space).
TEST(DeepNtfsWholeDisk, ListsAVolumeWithoutItsEntryAsItsPartitionScanDoes) {
  if (RunCommand("command -v sfdisk >/dev/null && command -v mkntfs >/dev/null && "
                 "command -v zip >/dev/null && command -v convert >/dev/null") != 0)
    GTEST_SKIP() << "SKIP: sfdisk, mkntfs, zip or convert missing";
  if (RunCommand("test -x '" + PopulateTool() + "'") != 0)
    GTEST_SKIP() << "SKIP: ntfs_populate missing";
  ScratchDir dir;
  ScopedDataHome home;
  // Files whose carved type has another extension than their name (a document that is a ZIP,
  // a JPEG named .jpeg), live and deleted.
  const std::string host = dir.File("host");
  std::string output;
  ASSERT_EQ(RunCommand("set -e; mkdir '" + host + "'; cd '" + host + "'; seq 1 20000 >t.txt; "
                       "zip -q -X z.zip t.txt; convert -size 300x200 plasma:fractal p.jpg; "
                       "convert -size 200x160 plasma:fractal q.png 2>&1", &output), 0) << output;
  const std::string script = dir.File("script");
  const std::string commands = "mkdir\t/Docs\nwrite\t/Docs/a.docx\t" + host + "/z.zip\nwrite\t/b.jpeg\t" +
                            host + "/p.jpg\nwrite\t/c.png\t" + host + "/q.png\nwrite\t/Docs/d.odt\t" +
                            host + "/z.zip\nwrite\t/e.txt\t" + host + "/t.txt\nwrite\t/f.jpeg\t" +
                            host + "/p.jpg\nrm\t/Docs/d.odt\nrm\t/f.jpeg\n";
  WriteFileBytes(script, std::vector<uint8_t>(commands.begin(), commands.end()));
  DiskVolume volume;
  volume.sectors = (64u << 20) / 512;
  volume.make = "truncate -s 64M \"$PART\"; mkntfs -F -Q -q -s 512 -p 2048 \"$PART\" >/dev/null "
                "2>&1; '" + PopulateTool() + "' \"$PART\" '" + script + "'";
  const LaidDisk disk =
      LayDisk(dir, 512, {volume}, "7", "sfdisk -q --delete \"$DISK\" 1 >/dev/null 2>&1");
  // Path -> deleted, and where carved rows begin.
  const auto rowsOf = [](IFileRecoveryParse& engine, std::set<uint64_t>* carved) {
    std::map<std::string, bool> rows;
    RecordList listed;
    EXPECT_EQ(engine.GetItemsByType(".jpg.jpeg.png.zip.docx.odt.txt.other", &listed), 0);
    for (const FoundFileRecord& r : listed) {
      if (r.engineKind == kEngineCarving) carved->insert(r.entrySector);
      if (r.engineKind == kEngineCarving || r.isFolder) continue;
      std::string path;
      EXPECT_EQ(engine.GetItemPath(&r, &path), 0) << RecordName(r);
      path += RecordName(r);
      // The quick engine lists only deleted files.
      const bool deleted = r.isDeleted != 0 || r.engineKind == kEngineQuickNtfs;
      EXPECT_TRUE(rows.emplace(path, deleted).second) << "listed twice: " << path;
    }
    return rows;
  };
  std::set<uint64_t> partitionCarved;
  std::map<std::string, bool> partition;
  {
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDiskNumber, disk.path, 512), 0);
    auto engine = CreateEngineForDisk(kDiskNumber, disk.partitions[0].first,
                                      disk.partitions[0].second, 'P', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    partition = rowsOf(*engine, &partitionCarved);
    DiskRegistry::Instance().Unregister(kDiskNumber);
  }
  auto whole = CreateEngineForImage(disk.path, 1001, kScanModeDeep);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->Scan(nullptr), 0);
  std::set<uint64_t> wholeCarved;
  const std::map<std::string, bool> rows = rowsOf(*whole, &wholeCarved);
  EXPECT_FALSE(partition.empty());
  for (const auto& [path, deleted] : partition) {
    const auto it = rows.find(path);
    ASSERT_NE(it, rows.end()) << "only the partition's: " << path;
    EXPECT_EQ(it->second, deleted) << path;
  }
  // The partition scan lists the deleted files; the whole disk's lists the live ones too.
  for (const auto& [path, deleted] : rows) {
    EXPECT_TRUE(partition.count(path) != 0 || !deleted) << path;
  }
  // Carved where the partition scan carves too: in the volume's free space, a deleted file's
  // clusters among it.
  for (uint64_t sector : wholeCarved)
    EXPECT_TRUE(partitionCarved.count(sector)) << "carved only on the whole disk: " << sector;
  for (uint64_t sector : partitionCarved)
    EXPECT_TRUE(wholeCarved.count(sector)) << "carved only in the partition: " << sector;
}

// A 512 MiB volume of 2 MiB clusters (mkntfs), whose $MFTMirr of one cluster holds the first
// 2,048 records: a few files written through libntfs-3g, some deleted.
DiskVolume TwoMibClusterVolume(const ScratchDir& dir, const std::string& damage) {
  std::string script;
  const char* files[][2] = {{"/Docs/a.bin", "70001"}, {"/Docs/b.bin", "140002"},
                            {"/c.bin", "210003"},     {"/Docs/Deep/d.bin", "5000"},
                            {"/e.bin", "300"}};
  std::string hosts;
  for (const auto& f : files) {
    const std::string host = dir.File(std::string("host") + f[1]);
    hosts += "head -c " + std::string(f[1]) + " /dev/urandom >'" + host + "'; ";
    script += std::string("write\t") + f[0] + "\t" + host + "\n";
  }
  DiskVolume v;
  v.sectors = (512u << 20) / 512;
  v.make = "truncate -s 512M \"$PART\"; mkntfs -F -Q -q -s 512 -c 2097152 -p 2048 \"$PART\" "
           ">/dev/null 2>&1; " + hosts + "printf 'mkdir\t/Docs\nmkdir\t/Docs/Deep\n" + script +
           "rm\t/Docs/b.bin\nrm\t/e.bin\n' >'" + dir.File("script") + "'; '" + PopulateTool() +
           "' \"$PART\" '" + dir.File("script") + "'";
  v.damage = damage;
  return v;
}

// Records in a volume's $MFTMirr are copies of the $MFT's first records: each file is listed
// once, from the copy only where the $MFT's own record is gone.
TEST(DeepNtfsWholeDisk, ListsTheMirrorsCopiesOnlyWhereTheMftLostItsRecords) {
  if (RunCommand("command -v sfdisk >/dev/null && command -v mkntfs >/dev/null") != 0)
    GTEST_SKIP() << "SKIP: sfdisk or mkntfs missing";
  if (RunCommand("test -x '" + PopulateTool() + "'") != 0)
    GTEST_SKIP() << "SKIP: ntfs_populate missing";
  // Without its boot sector, so that no quick engine lists the files instead. The $MFT starts
  // at cluster 2 (4 MiB into the volume); its files' records come after the first 64.
  const std::string zeroBoot = ZeroPart(512, 0, 1);
  const std::string zeroMftHead = ZeroPart(1024, 4096, 128);
  const std::string overwritten = "dd if=\"$PART\" of=\"$PART\" bs=1024 skip=4096 seek=4160 "
                                  "count=64 conv=notrunc status=none";
  const struct {
    const char* name;
    std::string damage;
    size_t files;
  } cases[] = {
      {"boot sector lost", zeroBoot, 5},
      {"boot sector and the $MFT's first 128 KiB lost", zeroBoot + "; " + zeroMftHead, 5},
      // The files' own places hold other records now (the $MFT's first 64 copied over them).
      {"boot sector lost, the files' records overwritten", zeroBoot + "; " + overwritten, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScopedDataHome home;
    const LaidDisk disk = LayDisk(dir, 512, {TwoMibClusterVolume(dir, c.damage)}, "7", "");
    EXPECT_EQ(PartitionScansOf(disk, 512, dir).size(), c.files);
    ExpectWholeDiskGivesBack(disk, 512, dir);
  }
}

// A volume of 2 MiB clusters one cluster short of 512 MiB, its files (random and text, some
// larger than a cluster, some deleted) written through libntfs-3g, then its boot sector and the
// first 64 records of its $MFT zeroed: the $MFTMirr's cluster holds copies of the first 2,048
// records, record 0 among them, and the backup boot sector is intact. `truth` gets the path and
// SHA-256 of every file written.
DiskVolume MirrorTakenForAVolume(const ScratchDir& dir, DeepNtfsFiles* truth) {
  const struct {
    const char* path;
    const char* make;  // a shell command writing the file's bytes to stdout
    bool deleted;
  } files[] = {
      {"/Docs/a.bin", "head -c 70001 /dev/urandom", false},
      {"/Docs/b.bin", "head -c 140002 /dev/urandom", true},
      {"/c.bin", "head -c 2500000 /dev/urandom", false},
      {"/Docs/Deep/d.txt", "seq 1 900000", false},
      {"/Docs/Deep/e.txt", "seq 5 700000", true},
      {"/f.bin", "head -c 4200000 /dev/urandom", true},
      {"/g.txt", "seq 1 70", false},
  };
  std::string script = "mkdir\t/Docs\nmkdir\t/Docs/Deep\n";
  std::string removals;
  for (const auto& f : files) {
    const std::string host = dir.File("host" + std::to_string(truth->size()));
    std::string output;
    EXPECT_EQ(RunCommand(std::string(f.make) + " >'" + host + "'", &output), 0) << output;
    std::string listed = std::string(f.path).substr(1);  // as the scan gives its paths
    std::replace(listed.begin(), listed.end(), '/', '\\');
    truth->emplace(listed, Sha256OfFile(host));
    script += std::string("write\t") + f.path + "\t" + host + "\n";
    if (f.deleted) removals += std::string("rm\t") + f.path + "\n";
  }
  DiskVolume v;
  v.sectors = (511u << 20) / 512;
  // The $MFT's first cluster from the boot sector, before that is zeroed.
  const std::string mftByte = "$(($(od -An -t u8 -j 48 -N 8 \"$PART\") * 2097152))";
  v.make = "truncate -s 511M \"$PART\"; mkntfs -F -Q -q -s 512 -c 2097152 -p 2048 \"$PART\" "
           ">/dev/null 2>&1; printf '" + script + removals + "' >'" + dir.File("script") +
           "'; '" + PopulateTool() + "' \"$PART\" '" + dir.File("script") + "'";
  v.damage = "dd if=/dev/zero of=\"$PART\" bs=1024 count=64 oflag=seek_bytes seek=" + mftByte +
             " conv=notrunc status=none; " + ZeroPart(512, 0, 1);
  return v;
}

// The $MFTMirr is no volume of its own: its copy of record 0 names the $MFT, whose first records
// are gone. Every file comes back once, by its own path, with its own bytes, in the whole-disk
// scan and in the partition's.
TEST(DeepNtfsWholeDisk, TakesTheMirrorForTheMirrorOfItsVolume) {
  if (RunCommand("command -v sfdisk >/dev/null && command -v mkntfs >/dev/null") != 0)
    GTEST_SKIP() << "SKIP: sfdisk or mkntfs missing";
  if (RunCommand("test -x '" + PopulateTool() + "'") != 0)
    GTEST_SKIP() << "SKIP: ntfs_populate missing";
  ScratchDir dir;
  ScopedDataHome home;
  DeepNtfsFiles truth;
  const LaidDisk disk = LayDisk(dir, 512, {MirrorTakenForAVolume(dir, &truth)}, "7", "");
  const auto expectTruth = [&](IFileRecoveryParse& engine, const std::string& out) {
    std::map<std::string, int> times;
    for (const auto& [path, content] : DeepNtfsFilesOf(engine, out)) {
      ++times[path];
      if (truth.count({path, content}) == 0)
        ADD_FAILURE() << path << " (" << content << ") is no file written";
    }
    for (const auto& [path, content] : truth) EXPECT_EQ(times[path], 1) << path;
  };
  {
    SCOPED_TRACE("the partition");
    ASSERT_EQ(DiskRegistry::Instance().RegisterImage(kDiskNumber, disk.path, 512), 0);
    auto engine = CreateEngineForDisk(kDiskNumber, disk.partitions[0].first,
                                      disk.partitions[0].second, 'P', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    expectTruth(*engine, dir.File("partition"));
    DiskRegistry::Instance().Unregister(kDiskNumber);
  }
  SCOPED_TRACE("the whole disk");
  auto whole = CreateEngineForImage(disk.path, 1001, kScanModeDeep);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->Scan(nullptr), 0);
  expectTruth(*whole, dir.File("whole"));
}

// Nothing on the disk confirms where the volume lies (its boot sector, its backup, the $MFT's
// head and its mirror gone, and its table read at either sector size): the whole-disk scan
// lists the files but copies out only what their records hold, never bytes found through a
// placement it guessed.
TEST(DeepNtfsWholeDisk, RecoversNothingThroughAnUnconfirmedPlacement) {
  REQUIRE_FIXTURE("ntfs_4k.img");
  if (RunCommand("command -v sfdisk >/dev/null") != 0) GTEST_SKIP() << "SKIP: sfdisk missing";
  ScratchDir dir;
  ScopedDataHome home;
  const DiskVolume volume =
      FixtureVolume("ntfs_4k.img", 4096, AllBootSectorsAndMftHeadZeroed("ntfs_4k.img", true));
  const LaidDisk disk = LayDisk(dir, 4096, {volume}, "7", "");
  // Only what the record itself holds comes back: data no larger than a 4 KiB record.
  std::set<std::string> resident;
  for (const TruthEntry& t : LoadTruth("ntfs_4k.img")) {
    if (!t.isDir && t.size < 4096) resident.insert(t.sha256);
  }
  auto whole = CreateEngineForImage(disk.path, 1001, kScanModeDeep);
  ASSERT_NE(whole, nullptr);
  ASSERT_EQ(whole->Scan(nullptr), 0);
  const DeepNtfsFiles files = DeepNtfsFilesOf(*whole, dir.File("image"));
  size_t back = 0;
  for (const auto& [path, content] : files) {
    EXPECT_TRUE(content == "not recovered" || resident.count(content)) << path;
    back += content != "not recovered";
  }
  EXPECT_GT(back, 0u) << "the records' own values come back";
  EXPECT_LT(back, files.size());
}


// A 64 MiB volume at sector 2048 moved 32 MiB right by copying it whole, its boot sector's
// hidden sectors (and its backup's) set to its new start and its table's entry moved, then
// files deleted in it (and one written, which takes a deleted file's record): the old boot
// sector and $MFT still lie in the freed space in front of it, the old volume's second half
// under the moved one.
struct MovedVolume {
  LaidDisk disk;
  std::map<std::string, std::string> live;     // path -> SHA-256
  std::map<std::string, std::string> deleted;  // deleted in the moved volume
  std::map<std::string, std::string> before;   // every file of the volume before the move
  std::map<std::string, std::string> blockOwner;  // SHA-256 of each 4 KiB of a file -> its name
};

constexpr uint64_t kMovedFrom = 2048;
constexpr uint64_t kMovedTo = 2048 + 65536;
constexpr uint64_t kMovedSectors = 131072;

MovedVolume MoveVolumeRight(const ScratchDir& dir, bool keepTable) {
  const struct {
    const char* path;
    uint32_t bytes;
    bool deleted;
  } files[] = {
      {"/Docs/a.bin", 3000001, false}, {"/Docs/b.bin", 500002, true},
      {"/c.bin", 5000003, false},      {"/Docs/Deep/d.bin", 40004, false},
      {"/e.bin", 7000005, true},       {"/f.bin", 2000006, false},
      {"/g.txt", 700, false},          {"/Docs/h.bin", 6000007, true},
      {"/i.bin", 1000008, false},      {"/Docs/Deep/j.bin", 4000009, false},
  };
  MovedVolume moved;
  std::string before = "mkdir\t/Docs\nmkdir\t/Docs/Deep\n";
  std::string after;
  int n = 0;
  for (const auto& f : files) {
    const std::string host = dir.File("host" + std::to_string(++n));
    const std::vector<uint8_t> bytes = RandomBytes(f.bytes, 600 + n);
    WriteFileBytes(host, bytes);
    const std::string name = std::string(f.path).substr(std::string(f.path).rfind('/') + 1);
    for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096)
      moved.blockOwner.emplace(Sha256Hex(bytes.data() + at, 4096), name);
    std::string listed = std::string(f.path).substr(1);
    std::replace(listed.begin(), listed.end(), '/', '\\');
    const std::string sha = Sha256OfFile(host);
    moved.before.emplace(listed, sha);
    (f.deleted ? moved.deleted : moved.live).emplace(listed, sha);
    before += std::string("write\t") + f.path + "\t" + host + "\n";
    if (f.deleted && std::string(f.path) != "/Docs/b.bin")
      after += std::string("rm\t") + f.path + "\n";
  }
  // A file small enough to stay in its record takes b.bin's record and none of its clusters.
  const std::string newHost = dir.File("new");
  WriteFileBytes(newHost, RandomBytes(500, 700));
  // i.bin's record and clusters then go to k.bin, of i.bin's size.
  const std::string reuseHost = dir.File("reuse");
  const std::vector<uint8_t> reuse = RandomBytes(1000008, 701);
  WriteFileBytes(reuseHost, reuse);
  for (size_t at = 0; at + 4096 <= reuse.size(); at += 4096)
    moved.blockOwner.emplace(Sha256Hex(reuse.data() + at, 4096), "k.bin");
  after = "rm\t/Docs/b.bin\nwrite\t/new.bin\t" + newHost + "\nrm\t/i.bin\nwrite\t/k.bin\t" +
          reuseHost + "\n" + after;
  moved.live.emplace("new.bin", Sha256OfFile(newHost));
  moved.live.emplace("k.bin", Sha256OfFile(reuseHost));
  moved.live.erase("i.bin");
  moved.deleted.erase("Docs\\b.bin");
  WriteFileBytes(dir.File("before"), std::vector<uint8_t>(before.begin(), before.end()));
  WriteFileBytes(dir.File("after"), std::vector<uint8_t>(after.begin(), after.end()));
  const std::string hidden = "printf '\\x00\\x08\\x01\\x00' | dd of=\"$PART\" bs=1 seek=";
  DiskVolume v;
  v.sectors = kMovedSectors;
  v.make = "truncate -s 64M \"$PART\"; mkntfs -F -Q -q -s 512 -p 2048 \"$PART\" >/dev/null "
           "2>&1; '" + PopulateTool() + "' \"$PART\" '" + dir.File("before") + "'";
  // The move, on $DISK: the volume again 32 MiB on, its hidden sectors 67584 (0x10800).
  const std::string move =
      "PART='" + dir.File("part0.img") + "'; " + hidden + "28 conv=notrunc status=none; " +
      hidden + "$((64 * 1024 * 1024 - 512 + 28)) conv=notrunc status=none; '" + PopulateTool() +
      "' \"$PART\" '" + dir.File("after") +
      "'; dd if=\"$PART\" of=\"$DISK\" bs=1M oflag=seek_bytes seek=" +
      std::to_string(kMovedTo * 512) + " conv=notrunc status=none; " +
      "printf 'label: dos\\nstart=" + std::to_string(kMovedTo) + ", size=" +
      std::to_string(kMovedSectors) + ", type=7\\n' | sfdisk -q --no-reread \"$DISK\" >/dev/null" +
      (keepTable ? "" : "; dd if=/dev/zero of=\"$DISK\" bs=512 count=1 conv=notrunc status=none");
  // Room behind the moved volume.
  DiskVolume room;
  room.sectors = 65536;
  room.make = "truncate -s 32M \"$PART\"";
  moved.disk = LayDisk(dir, 512, {v, room}, "7", move);
  return moved;
}

struct ListedRow {
  std::string path;
  uint64_t volumeStart = 0;
  int32_t result = 0;
  std::string sha;
  std::string file;  // what was recovered
};

std::vector<ListedRow> DeepNtfsRowsOf(IFileRecoveryParse& engine, const std::string& out) {
  EXPECT_EQ(CreateOutputFolder(out), 0);
  std::vector<ListedRow> rows;
  int n = 0;
  for (const FoundFileRecord& r : ListAllTypes(engine)) {
    if (r.engineKind != kEngineDeepNtfs || r.isFolder) continue;
    ListedRow row;
    EXPECT_EQ(engine.GetItemPath(&r, &row.path), 0) << RecordName(r);
    row.path += RecordName(r);
    row.volumeStart = r.partitionStartSector;
    const RecoveredItem made = RecoverLikeTheRun(engine, r, out + "/" + std::to_string(++n));
    row.result = made.result;
    if (made.result == 0) row.sha = Sha256OfFile(made.path);
    row.file = made.path;
    rows.push_back(row);
  }
  return rows;
}

// The whole disk, with its table and without: the moved volume's live and deleted files once
// each, by path and bytes; the left-behind copy's files only in a folder of their own, each
// failed where the moved volume has allocated its clusters, and none recovered with another
// file's bytes, while the one only the copy still knows comes back whole.
TEST(DeepNtfsWholeDisk, KeepsAVolumeLeftBehindByAMoveApart) {
  if (RunCommand("command -v sfdisk >/dev/null && command -v mkntfs >/dev/null") != 0)
    GTEST_SKIP() << "SKIP: sfdisk or mkntfs missing";
  if (RunCommand("test -x '" + PopulateTool() + "'") != 0)
    GTEST_SKIP() << "SKIP: ntfs_populate missing";
  for (const bool keepTable : {true, false}) {
    SCOPED_TRACE(keepTable ? "with its table" : "table wiped");
    ScratchDir dir;
    ScopedDataHome home;
    const MovedVolume moved = MoveVolumeRight(dir, keepTable);
    auto whole = CreateEngineForImage(moved.disk.path, 1001, kScanModeDeep);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(whole->Scan(nullptr), 0);
    std::map<std::string, int> times;
    std::map<std::string, std::string> apart;  // name -> SHA-256, of the copies recovered apart
    for (const ListedRow& row : DeepNtfsRowsOf(*whole, dir.File("out"))) {
      const size_t cut = row.path.rfind('\\');
      const std::string name = cut == std::string::npos ? row.path : row.path.substr(cut + 1);
      if (row.path.rfind("Left behind at sector 2048 (possibly overwritten)\\", 0) != 0) {
        // The moved volume's own: every file once, with its bytes.
        ++times[row.path];
        const auto live = moved.live.find(row.path);
        const auto deleted = moved.deleted.find(row.path);
        const bool known = live != moved.live.end() || deleted != moved.deleted.end();
        EXPECT_TRUE(known) << row.path << " is no file of the moved volume";
        if (!known) continue;
        EXPECT_EQ(row.volumeStart, kMovedTo) << row.path;
        EXPECT_EQ(row.result, 0) << row.path;
        EXPECT_EQ(row.sha, live != moved.live.end() ? live->second : deleted->second) << row.path;
        continue;
      }
      EXPECT_EQ(row.volumeStart, kMovedFrom) << row.path;
      if (row.result != 0) {
        EXPECT_EQ(row.result, winerr::kFileInvalid) << row.path;
        continue;
      }
      apart.emplace(name, row.sha);
      // Recovered: no 4 KiB of it is another file's.
      const std::vector<uint8_t> bytes = ReadFileBytes(row.file);
      for (size_t at = 0; at + 4096 <= bytes.size(); at += 4096) {
        const auto owner = moved.blockOwner.find(Sha256Hex(bytes.data() + at, 4096));
        if (owner != moved.blockOwner.end() && owner->second != name)
          ADD_FAILURE() << row.path << " holds bytes of " << owner->second << " at " << at;
      }
    }
    for (const auto* files : {&moved.live, &moved.deleted})
      for (const auto& [path, sha] : *files) EXPECT_EQ(times[path], 1) << path;
    // Only the left-behind copy knows b.bin (new.bin took its record); its clusters are free in
    // the moved volume.
    EXPECT_EQ(apart["b.bin"], moved.before.at("Docs\\b.bin"));
    // The others' clusters the moved volume holds allocated: its live files' (the same files)
    // and k.bin's, which took i.bin's.
    std::set<std::string> recovered;
    for (const auto& [name, sha] : apart) recovered.insert(name);
    EXPECT_EQ(recovered, (std::set<std::string>{"b.bin", "e.bin", "h.bin"}));
  }
}

}  // namespace
