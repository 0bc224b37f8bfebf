// Boot sectors that claim what no volume can be: the file system is not taken as a healthy
// volume, and the deep scan sweeps the whole image instead. What it then lists under a path of
// the image's truth comes back with the truth's bytes, and no live file is left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/file_system_recognition.h"
#include "engine/factories/engine_factories.h"
#include "engine/factories/file_systems.h"
#include "engine/structures/fat_structures.h"
#include "fat_names.h"
#include "fixture_images.h"
#include "recovery_campaign.h"
#include "recovery_support.h"
#include "test_support.h"

namespace {

// The truth entry of a listed path, unless its bytes cannot come back whole from contiguous
// clusters (reused or fragmented on a FAT volume).
const TruthEntry* Comparable(const std::vector<TruthEntry>& truth, const std::string& path) {
  for (const TruthEntry& t : truth) {
    if (t.isDir || !SamePath(path, t.path)) continue;
    if (t.state == "overwritten" || t.notes.rfind("fragmented", 0) == 0) return nullptr;
    return &t;
  }
  return nullptr;
}

struct Outcome {
  size_t compared = 0;
  std::vector<std::string> wrong;     // recovered with other bytes, or failed
  std::vector<std::string> listed;    // every file path listed
};

Outcome DeepScanAndRecover(const std::string& image, const std::vector<TruthEntry>& truth,
                           const std::string& out) {
  Outcome o;
  auto engine = CreateEngineForImage(image, 'D', kScanModeDeep);
  EXPECT_NE(engine, nullptr);
  if (!engine) return o;
  EXPECT_EQ(engine->Scan(nullptr), 0);
  size_t n = 0;
  for (const WalkedRecord& w : WalkTree(*engine)) {
    if (w.record.isFolder) continue;
    o.listed.push_back(w.path);
    const TruthEntry* t = Comparable(truth, w.path);
    if (t == nullptr) continue;
    ++o.compared;
    const RecoveredItem made = RecoverLikeTheRun(*engine, w.record, out + "/" + std::to_string(++n));
    if (made.result != 0 || Sha256OfFile(made.path) != t->sha256)
      o.wrong.push_back(w.path + " (result " + std::to_string(made.result) + ")");
  }
  return o;
}

// Sectors of 256 bytes: no FAT volume. Taken as one, its clusters are placed in the wrong
// sectors and text files come back with other bytes.
TEST(BootSectorClaims, SectorsOf256BytesAreNoFatVolume) {
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  ScopedDataHome home;
  const std::string image = CopyFixtureToTemp("fat32.img", dir.path());
  PatchFile(image, fatboot::kBytesPerSector, {0x00, 0x01});
  const std::vector<uint8_t> head = ReadFileBytes(image, kRecognitionBytes);
  EXPECT_FALSE(IsFatBootSector(head.data()));
  EXPECT_EQ(RecognizeFileSystem(head.data(), head.size()), RecognizedFileSystem::kUnknown);

  const Outcome o = DeepScanAndRecover(image, LoadTruth("fat32.img"), dir.File("out"));
  EXPECT_GE(o.compared, 10u);
  EXPECT_TRUE(o.wrong.empty()) << o.wrong.size() << " wrong, first: " << o.wrong.front();
}

// Reserved sectors in front of an NTFS volume, or sectors of 256 bytes: nothing mounts it.
// Taken as healthy, only its free space is swept and its live files are never offered (or
// its clusters are placed in the wrong sectors); swept whole, every one is listed under its
// path and comes back byte for byte.
TEST(BootSectorClaims, AnNtfsBootSectorNoVolumeCanHaveIsNoHealthyVolume) {
  REQUIRE_FIXTURE("ntfs.img");
  const struct {
    const char* name;
    uint64_t offset;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"one reserved sector", 14, {0x01, 0x00}},
      {"sectors of 256 bytes", 11, {0x00, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    ScopedDataHome home;
    const std::string image = CopyFixtureToTemp("ntfs.img", dir.path());
    PatchFile(image, c.offset, c.bytes);
    const std::vector<uint8_t> head = ReadFileBytes(image, kRecognitionBytes);
    EXPECT_FALSE(IsNtfsBootSector(head.data()));

    const std::vector<TruthEntry> truth = LoadTruth("ntfs.img");
    const Outcome o = DeepScanAndRecover(image, truth, dir.File("out"));
    EXPECT_TRUE(o.wrong.empty()) << o.wrong.size() << " wrong, first: " << o.wrong.front();
    for (const TruthEntry& t : truth) {
      if (t.isDir || t.state != "live") continue;
      EXPECT_NE(std::find(o.listed.begin(), o.listed.end(), t.path), o.listed.end())
          << t.path << " is not offered";
    }
  }
}

}  // namespace
