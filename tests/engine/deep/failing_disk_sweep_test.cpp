// The sweep's reader over a source that fails where the test says (a FUSE file system of the
// tests' own): a bad stretch costs only its sectors and few reads, a slow one arrives whole, and
// a disk that stops answering is told within a few reads, not swept sector by sector.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/core/sector_reader.h"
#include "engine/deep/professional_recovery.h"
#include "engine/deep/sweep_reader.h"
#include "engine/factories/engine_factories.h"
#include "faulty_source.h"
#include "fixture_images.h"
#include "test_support.h"

namespace {

constexpr uint32_t kSectors = 32768;  // 16 MiB
constexpr uint32_t kRequest = 128;     // the sweep's 64 KiB

class FailingDiskSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = FaultySource::WhyUnavailable();
    if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
    WriteFileBytes(dir_.File("disk.img"), SectorNumberedBytes(kSectors));
    source_ = std::make_unique<FaultySource>(dir_.File("disk.img"), dir_.path());
    ASSERT_TRUE(source_->started()) << source_->error();
    ASSERT_EQ(OpenImageFile(&disk_, source_->path()), 0);
  }
  void TearDown() override { CloseDisk(&disk_); }

  // Sweeps [0, kSectors) as the deep scan does, request by request, until the end or until the
  // reader says the disk is gone; `atRequest` runs before each request. Flags of every sector
  // swept (2: never swept).
  template <class Before>
  std::vector<uint8_t> Sweep(SweepReader* reader, Before atRequest) {
    std::vector<uint8_t> flags(kSectors, 2);
    reader->Begin(0, kSectors);
    for (uint64_t at = 0; at < kSectors && !reader->sourceGone(); at += kRequest) {
      atRequest(at);
      const uint8_t* data = nullptr;
      const uint8_t* marks = nullptr;
      EXPECT_EQ(reader->View(at, kRequest, nullptr, nullptr, &data, &marks), static_cast<int32_t>(kRequest));
      for (uint32_t i = 0; i < kRequest; ++i) {
        const bool read = marks == nullptr || marks[i] != 0;
        flags[at + i] = read ? 1 : 0;
        if (read) EXPECT_EQ(SectorTag(data + i * 512u), at + i);
        else EXPECT_EQ(SectorTag(data + i * 512u), 0u) << "an unreadable sector is zeros";
      }
    }
    return flags;
  }

  ScratchDir dir_;
  std::unique_ptr<FaultySource> source_;
  DiskHandle disk_;
};

// Bad stretches of every shape: one sector, a few on a piece's edge, one over the reader's
// block seams, a long one. Each loses only its own sectors, and costs a few reads per 16 KiB
// it holds, not a read per sector.
TEST_F(FailingDiskSweep, ABadStretchLosesOnlyItsSectorsInFewReads) {
  struct Stretch {
    uint64_t first, count;
  };
  const std::vector<Stretch> bad = {{700, 1}, {4095, 3}, {6000, 300}, {2047 * 4, 5}, {20000, 4096}};
  for (const Stretch& s : bad) source_->FailSectors(s.first, s.count);
  SweepReader reader(&disk_, 512, 2048, 4);
  const std::vector<uint8_t> flags = Sweep(&reader, [](uint64_t) {});
  EXPECT_FALSE(reader.sourceGone()) << "bad stretches on a disk that answers are no gone disk";
  uint64_t badSectors = 0;
  for (uint64_t s = 0; s < kSectors; ++s) {
    bool isBad = false;
    for (const Stretch& b : bad) isBad = isBad || (s >= b.first && s < b.first + b.count);
    ASSERT_EQ(flags[s], isBad ? 0 : 1) << s;
    badSectors += isBad;
  }
  EXPECT_EQ(reader.unreadableSectors(), badSectors);
  // A read per sector would be 4,405; three per 16 KiB piece inside a stretch, and the pieces
  // that hold a bad spot read sector by sector, are a fraction of that.
  EXPECT_LT(reader.fallbackReads(), badSectors / 4);
}

// Each read waits: a slow disk with a bad stretch is still read whole and in order.
TEST_F(FailingDiskSweep, ASlowDiskWithABadStretchArrivesWhole) {
  source_->DelayEachRead(2);
  source_->FailSectors(9000, 64);
  SweepReader reader(&disk_, 512, 2048, 4);
  const std::vector<uint8_t> flags = Sweep(&reader, [](uint64_t) {});
  for (uint64_t s = 0; s < kSectors; ++s) ASSERT_EQ(flags[s], s >= 9000 && s < 9064 ? 0 : 1) << s;
  EXPECT_FALSE(reader.sourceGone());
}

// A disk that goes away in the middle: the system says so (ENXIO, ENODEV), or every read fails
// alike (EIO, also on sectors that read before). The reader says so within a few reads, and
// what came before stayed as it was.
TEST_F(FailingDiskSweep, AVanishedDiskIsToldWithinAFewReads) {
  enum class How { kNoDeviceAddress, kNoDevice, kEveryReadFails };
  for (const How how : {How::kNoDeviceAddress, How::kNoDevice, How::kEveryReadFails}) {
    SCOPED_TRACE(static_cast<int>(how));
    source_->Heal();
    SweepReader reader(&disk_, 512, 2048, 4);
    constexpr uint64_t kVanishAt = 8192;
    uint64_t readsBefore = 0;
    const std::vector<uint8_t> flags = Sweep(&reader, [&](uint64_t at) {
      if (at != kVanishAt) return;
      readsBefore = reader.fallbackReads();
      if (how == How::kEveryReadFails) source_->FailSectors(0, kSectors);
      else source_->VanishNow(how == How::kNoDevice);
    });
    ASSERT_TRUE(reader.sourceGone());
    for (uint64_t s = 0; s < kVanishAt; ++s) ASSERT_EQ(flags[s], 1) << s;
    EXPECT_LE(reader.fallbackReads() - readsBefore, 12u);
    // The sweep stopped near where the disk went, not at the end of the source.
    EXPECT_EQ(flags[kSectors - 1], 2);
  }
}

// Where each found file lies and what it is called: the same file found twice has one key.
using FoundKey = std::tuple<std::string, uint64_t, uint64_t>;
std::set<FoundKey> FoundKeys(IFileRecoveryParse& engine) {
  RecordList list;
  engine.GetItemsByType(".jpg.png.wav.zip.pdf.txt.bin.bmp.other", &list);
  std::set<FoundKey> keys;
  for (const auto& r : list) keys.emplace(std::string(r.name), r.size, r.dataStartSector);
  return keys;
}

// A deep scan whose disk goes away halfway through the sweep: it ends at once with the word
// that the disk stopped answering, and keeps the files it found before, which a healthy scan
// of the same image finds too.
TEST(FailingDiskDeepScan, AVanishedDiskEndsTheSweepAndKeepsWhatWasFound) {
  const std::string why = FaultySource::WhyUnavailable();
  if (!why.empty()) GTEST_SKIP() << "no faulty source: " << why;
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  FaultySource source(CopyFixtureToTemp("fat32.img", dir.path()), dir.path());
  ASSERT_TRUE(source.started()) << source.error();

  std::set<FoundKey> whole;
  {
    ScopedDataHome home;
    auto engine = CreateEngineForImage(source.path(), 'H', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    whole = FoundKeys(*engine);
    EXPECT_FALSE(engine->SourceStoppedAnswering());
    EXPECT_EQ(engine->UnreadableSectors(), 0u);
  }

  struct Watch {
    FaultySource* source;
    bool vanished = false;
    uint64_t readsAtVanish = 0;
  } watch{&source};
  ScopedDataHome home;
  auto engine = CreateEngineForImage(source.path(), 'H', kScanModeDeep);
  ASSERT_NE(engine, nullptr);
  engine->SetProgressCallback(
      [](void* context, int32_t, int32_t scale, int32_t, uint64_t done, uint64_t total, uint64_t,
         uint32_t) -> int32_t {
        auto* w = static_cast<Watch*>(context);
        if (!w->vanished && scale == DEEP_SCAN_SWEEP_SCALE && total != 0 && done * 2 >= total) {
          w->vanished = true;
          w->readsAtVanish = w->source->Counts().reads;
          w->source->VanishNow();
        }
        return 0;
      },
      nullptr, &watch, 100);
  EXPECT_EQ(engine->Scan(nullptr), kSourceStoppedAnswering);
  ASSERT_TRUE(watch.vanished);
  EXPECT_TRUE(engine->SourceStoppedAnswering());
  // The reads that reached the disk after it went: the read-ahead's blocks in flight and a few
  // of the sweep's, not one per sector of the half left.
  EXPECT_LT(source.Counts().reads - watch.readsAtVanish, 200u);
  const std::set<FoundKey> kept = FoundKeys(*engine);
  EXPECT_FALSE(kept.empty());
  for (const FoundKey& key : kept) EXPECT_EQ(whole.count(key), 1u) << std::get<0>(key);
}

}  // namespace
