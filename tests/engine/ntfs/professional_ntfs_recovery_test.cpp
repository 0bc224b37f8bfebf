// The deep NTFS engine on a whole disk: an MBR disk made by sfdisk with the NTFS fixture volume
// laid into its partition at sector 2048 and damaged with dd and mkntfs. A deep scan of the
// whole disk must give back what the scan of the partition alone gives back.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/disk_registry.h"
#include "platform/output_file.h"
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
  int n = 0;
  for (const FoundFileRecord& r : ListAllTypes(engine)) {
    if (r.engineKind != kEngineDeepNtfs || r.isFolder) continue;
    std::string path;
    EXPECT_EQ(engine.GetItemPath(&r, &path), 0) << RecordName(r);
    path += RecordName(r);
    const RecoveredItem made = RecoverLikeTheRun(engine, r, out + "/" + std::to_string(++n));
    files.emplace(path, made.result == 0 ? Sha256OfFile(made.path) : "not recovered");
  }
  return files;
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
    EXPECT_TRUE(partition.count({path, content})) << "only the whole disk's: " << path;
  for (const auto& [path, content] : partition)
    EXPECT_TRUE(whole.count({path, content})) << "only the partition's: " << path;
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

}  // namespace
