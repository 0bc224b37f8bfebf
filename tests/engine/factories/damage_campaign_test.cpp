// Damaged copies of the FAT16, FAT32 and NTFS images, each scanned quick and deep and then
// recovered in full, every case in a child process under a time limit: nothing may crash, hang,
// read out of bounds (the sanitizer build), write outside the recovery folder or change the
// source image.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/factories/engine_factories.h"
#include "engine/core/file_system_recognition.h"
#include "file_system_cases.h"
#include "fixture_images.h"
#include "image_damage.h"
#include "platform/output_file.h"
#include "platform/win_error.h"
#include "recovery_campaign.h"
#include "test_support.h"

namespace {

struct DamageCase {
  std::string image;
  std::string damage;
  uint64_t seed;
};

std::vector<DamageCase> AllCases() {
  std::vector<DamageCase> cases;
  for (const FileSystemCase& row : FileSystemCases())
    for (const auto& [image, fs] : row.campaignImages)
      for (const std::string& damage : DamageNames(fs))
        for (uint64_t seed : {1, 2}) {
          // Wiping and cutting at fixed places does not depend on the seed.
          const bool seeded = damage.rfind("zero_", 0) != 0 && damage != "truncate_half" &&
                              damage != "truncate_in_fat";
          if (seed == 1 || seeded) cases.push_back({image, damage, seed});
        }
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<DamageCase>& info) {
  std::string image = info.param.image.substr(0, info.param.image.find('.'));
  return image + "_" + info.param.damage + "_" + std::to_string(info.param.seed);
}

void PrintTo(const DamageCase& c, std::ostream* os) {
  *os << c.image << " " << c.damage << " seed " << c.seed;
}

class DamagedImage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedImage, ScansAndRecoversWithoutHarm) {
  const DamageCase& c = GetParam();
  REQUIRE_FIXTURE(c.image);
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp(c.image, dir.path());
  const int changed = ApplyDamage(image, LoadInfo(c.image), c.damage, c.seed);
  const std::string before = Sha256OfFile(image);
  const uint64_t imageBytes = std::filesystem::file_size(FixturePath(c.image));
  const std::string jail = dir.File("jail");

  RunBounded(120, [&] {
    ScopedDataHome home;
    for (int32_t mode : {kScanModeQuick, kScanModeDeep}) {
      const char* modeName = mode == kScanModeQuick ? "quick" : "deep";
      int32_t error = 0;
      auto engine = CreateEngineForImage(image, 'D', mode, &error);
      if (!engine) {
        printf("[campaign] %s %s %llu: %s: no engine (%d)\n", c.image.c_str(), c.damage.c_str(),
               static_cast<unsigned long long>(c.seed), modeName, error);
        // An image too short to be recognised gives no engine; otherwise only the quick scan
        // may find no file system it knows, and the deep scan takes any image.
        if (std::filesystem::file_size(image) < kRecognitionBytes) {
          EXPECT_EQ(error, winerr::kHandleEof) << modeName;
        } else {
          EXPECT_EQ(mode, kScanModeQuick) << "no deep-scan engine: " << error;
          EXPECT_EQ(error, winerr::kUnrecognizedVolume) << modeName;
        }
        continue;
      }
      const int32_t rc = engine->Scan(nullptr);
      // Two folders above the recovery folder: a name that climbs out lands in one of them.
      const std::string out = jail + "/" + modeName + "/a/b/out";
      ASSERT_EQ(CreateOutputFolder(out), 0);
      const RecoveryTally t = RecoverEverything(*engine, out);
      printf("[campaign] %s %s %llu (%d changes): %s scan %d, %zu listed, %zu by type, "
             "%zu + %zu files recovered, %llu bytes\n",
             c.image.c_str(), c.damage.c_str(), static_cast<unsigned long long>(c.seed), changed,
             modeName, rc, t.walked, t.byType, t.treeFiles, t.filesRecovered,
             static_cast<unsigned long long>(t.bytesWritten));
      // A recovered file comes out of the image: one larger than it holds invented data.
      EXPECT_LE(t.largestFile, imageBytes) << modeName;
    }
  });

  EXPECT_EQ(Sha256OfFile(image), before) << "the source image changed";

  // Damage that leaves the deleted files' entries and data alone loses none of them: the deep
  // scan's recovery holds each one byte for byte.
  static const std::set<std::string> kKeepsDeletedFiles = {
      "zero_boot", "zero_boot_and_backup", "random_boot", "zero_fats", "zero_both_boots",
      "zero_mft_head", "zero_mft_and_mirror"};
  if (kKeepsDeletedFiles.count(c.damage)) {
    std::set<std::string> recovered;
    for (const std::string& path : ListTreeOnDisk(jail + "/deep/a/b/out"))
      if (std::filesystem::is_regular_file(path)) recovered.insert(Sha256OfFile(path));
    for (const TruthEntry& t : LoadTruth(c.image)) {
      if (!t.isDir && t.state == "deleted" && t.size > 0) {
        EXPECT_TRUE(recovered.count(t.sha256)) << t.path << " was lost";
      }
    }
  }
  for (const char* mode : {"quick", "deep"}) {
    const std::string top = jail + "/" + mode;
    if (!std::filesystem::exists(top)) continue;
    for (const std::string& path : ListTreeOnDisk(top)) {
      const std::string rel = path.substr(top.size());
      EXPECT_TRUE(rel == "/a" || rel == "/a/b" || rel.rfind("/a/b/out", 0) == 0)
          << path << " was written outside the recovery folder";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Campaign, DamagedImage, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
