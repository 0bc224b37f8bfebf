// A deep scan stopped at seeded points and resumed by a new engine (as after a restart) ends
// with the records of one uninterrupted scan; a scanning process killed with SIGKILL leaves a
// "config" that the next start reads and resumes from; one killed in the middle of a long sweep
// resumes from the last point the sweep saved as it went.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <random>
#include <set>
#include <tuple>

#include "engine/factories/engine_factories.h"
#include "engine/deep/professional_recovery.h"
#include "engine/store/scan_history_store.h"
#include "platform/data_folder.h"
#include "platform/writable_file.h"
#include "fixture_images.h"
#include "recovery_campaign.h"
#include "test_support.h"

namespace {

using RecordKey = std::tuple<uint32_t, std::string, uint64_t, uint64_t>;

std::set<RecordKey> Keys(IFileRecoveryParse& engine) {
  std::set<RecordKey> keys;
  for (const auto& r : ListAllTypes(engine)) {
    const uint64_t size = r.size;
    const uint64_t sector = r.entrySector;
    keys.emplace(r.engineKind, RecordName(r), size, sector);
  }
  for (const WalkedRecord& w : WalkTree(engine)) {
    const uint64_t size = w.record.size;
    const uint64_t sector = w.record.entrySector;
    keys.emplace(w.record.engineKind, w.path, size, sector);
  }
  return keys;
}

struct StopAfter {
  int32_t stopAt = -1;  // sweep reports before the stop; -1: never
  int32_t sweepCalls = 0;
  static int32_t Callback(void* self, int32_t, int32_t scale, int32_t, uint64_t, uint64_t, uint64_t,
                          uint32_t) {
    auto* s = static_cast<StopAfter*>(self);
    if (scale != DEEP_SCAN_SWEEP_SCALE) return 0;
    return ++s->sweepCalls == s->stopAt ? CancelCode : 0;
  }
};

// Runs a deep scan of `image` in the current data home; returns the scan's result.
int32_t DeepScan(const std::string& image, StopAfter* stop, std::set<RecordKey>* keys,
                 bool* resumed = nullptr) {
  auto engine = CreateEngineForImage(image, 'S', kScanModeDeep);
  if (!engine) return -1;
  if (resumed) *resumed = dynamic_cast<CProfessionalRecovery&>(*engine).resumeAvailable();
  engine->SetProgressCallback(&StopAfter::Callback, nullptr, stop, 100);
  const int32_t rc = engine->Scan(nullptr);
  if (rc == 0 && keys) *keys = Keys(*engine);
  return rc;
}

// Every listed record once, duplicates kept: a resume that sweeps sectors again must not list
// their files twice.
std::vector<RecordKey> AllListed(IFileRecoveryParse& engine) {
  std::vector<RecordKey> keys;
  for (const auto& r : ListAllTypes(engine)) {
    const uint64_t size = r.size;
    const uint64_t sector = r.entrySector;
    keys.emplace_back(r.engineKind, RecordName(r), size, sector);
  }
  std::sort(keys.begin(), keys.end());
  return keys;
}

// A saved point of a sweep that has not finished, in the history of the current data home.
// Read as bytes: loading a history would take over a "config.tmp" that the child is writing.
bool HistoryHoldsASweepPoint() {
  const std::vector<uint8_t> bytes = ReadFileBytes(GetScanLogFolder() + "/config");
  for (size_t at = 8; at + sizeof(ScanHistoryRecord) <= bytes.size(); at += sizeof(ScanHistoryRecord)) {
    ScanHistoryRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    if (r.extentLength != 0 && r.sectorsDone != 0) return true;
  }
  return false;
}

// The record files of the sweep's consumers in a scan folder.
std::vector<std::string> SweepStores(const std::string& folder) {
  std::vector<std::string> stores;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    const auto endsWith = [&](const std::string& tail) {
      return name.size() >= tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    if ((name.rfind("Pro_", 0) == 0 || name.rfind("File_Type_", 0) == 0) && !endsWith("_Relation") &&
        !endsWith("_DirInfo") && !endsWith(".tmp"))
      stores.push_back(entry.path().string());
  }
  return stores;
}

// Record n of a store file is at position n, each once.
bool RecordsAtTheirPlaces(const std::string& store) {
  const std::vector<uint8_t> bytes = ReadFileBytes(store);
  for (size_t at = 0; at + sizeof(FoundFileRecord) <= bytes.size(); at += sizeof(FoundFileRecord)) {
    FoundFileRecord r;
    std::memcpy(&r, bytes.data() + at, sizeof r);
    if (r.recordIndex != at / sizeof(FoundFileRecord) + 1) return false;
  }
  return true;
}

constexpr char kKilledSweepImage[] = "CORV_KILLED_SWEEP_IMAGE";

// The child's sweep: saves every 4 MiB, and once a point is saved sweeps on a little (finds
// that the kill loses) and then waits for its end.
struct SweepUntilKilled {
  int32_t reportsAfterPoint = -1;
  static int32_t Callback(void* self, int32_t, int32_t scale, int32_t, uint64_t, uint64_t, uint64_t,
                          uint32_t) {
    auto* s = static_cast<SweepUntilKilled*>(self);
    if (scale != DEEP_SCAN_SWEEP_SCALE) return 0;
    if (s->reportsAfterPoint < 0 && HistoryHoldsASweepPoint()) s->reportsAfterPoint = 0;
    if (s->reportsAfterPoint >= 0 && ++s->reportsAfterPoint > 3) {
      for (;;) pause();
    }
    return 0;
  }
};

}  // namespace

// Runs only as the child of KilledMidSweep..., which starts this binary again for it.
TEST(StopAndGoChild, SweepsUntilKilled) {
  const char* image = getenv(kKilledSweepImage);
  if (image == nullptr) GTEST_SKIP() << "the child of a test that kills it";
  auto engine = CreateEngineForImage(image, 'S', kScanModeDeep);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  deep->SetResumeSaveInterval(4u << 20, std::chrono::hours(1));
  SweepUntilKilled until;
  engine->SetProgressCallback(&SweepUntilKilled::Callback, nullptr, &until, 100);
  engine->Scan(nullptr);
  ADD_FAILURE() << "the sweep ended before it was killed";
}

namespace {

class StopAndGo : public ::testing::TestWithParam<const char*> {};

TEST_P(StopAndGo, ScansStoppedAtSeededPointsAndResumedEndWithTheSameRecords) {
  REQUIRE_FIXTURE(GetParam());
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp(GetParam(), dir.path());
  RunBounded(240, [&] {
    std::set<RecordKey> whole;
    StopAfter counter;
    {
      ScopedDataHome home;
      ASSERT_EQ(DeepScan(image, &counter, &whole), 0);
    }
    ASSERT_GT(counter.sweepCalls, 4);
    ASSERT_FALSE(whole.empty());
    std::mt19937_64 rng(std::hash<std::string>{}(GetParam()) ^ 0x5EED);
    for (int round = 0; round < 4; ++round) {
      ScopedDataHome home;
      // One to three stops, each at a seeded report of what is left, then a run to the end.
      const int stops = 1 + static_cast<int>(rng() % 3);
      std::vector<int32_t> points;
      for (int s = 0; s < stops; ++s)
        points.push_back(1 + static_cast<int32_t>(rng() % static_cast<uint64_t>(counter.sweepCalls - 1)));
      SCOPED_TRACE("round " + std::to_string(round));
      // A stop point past what a resumed scan has left lets it finish; a finished scan is not
      // offered again.
      bool lastStopped = false;
      for (size_t s = 0; s < points.size(); ++s) {
        StopAfter stop;
        stop.stopAt = points[s];
        bool resumed = false;
        const int32_t rc = DeepScan(image, &stop, nullptr, &resumed);
        EXPECT_TRUE(rc == CancelCode || rc == 0) << rc;
        if (s > 0) {
          EXPECT_EQ(resumed, lastStopped) << "only a stopped scan is offered for resuming";
        }
        lastStopped = rc == CancelCode;
      }
      StopAfter none;
      std::set<RecordKey> after;
      bool resumed = false;
      ASSERT_EQ(DeepScan(image, &none, &after, &resumed), 0);
      EXPECT_EQ(resumed, lastStopped);
      EXPECT_EQ(after, whole) << "stops at report " << ::testing::PrintToString(points);
    }
  });
}

TEST_P(StopAndGo, AProcessKilledDuringTheScanLeavesAConfigTheNextStartResumes) {
  REQUIRE_FIXTURE(GetParam());
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp(GetParam(), dir.path());
  std::set<RecordKey> whole;
  {
    ScopedDataHome home;
    StopAfter none;
    ASSERT_EQ(DeepScan(image, &none, &whole), 0);
  }
  std::mt19937_64 rng(std::hash<std::string>{}(GetParam()) ^ 0xC1LL);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScopedDataHome home;
    fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Stops and resumes over and over, so that "config" is rewritten all the time.
      alarm(60);
      for (int32_t k = 1;; k = k % 40 + 1) {
        StopAfter stop;
        stop.stopAt = k;
        DeepScan(image, &stop, nullptr);
      }
    }
    usleep(static_cast<useconds_t>(20000 + rng() % 300000));
    ASSERT_EQ(kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    const std::string scanLog = GetScanLogFolder();
    const std::string config = scanLog + "/config";
    if (std::filesystem::exists(config)) {
      EXPECT_EQ((std::filesystem::file_size(config) - 8) % sizeof(ScanHistoryRecord), 0u)
          << "a torn record in config";
    }
    ScanHistoryStore store(scanLog);
    for (const ScanHistoryRecord& r : store.Records())
      EXPECT_TRUE(IsResumableRecord(r, scanLog)) << "an unusable record in config";
    // The next start reads it and ends with the uninterrupted scan's records.
    StopAfter none;
    std::set<RecordKey> after;
    ASSERT_EQ(DeepScan(image, &none, &after), 0);
    EXPECT_EQ(after.size(), whole.size());
    for (const RecordKey& k : whole)
      EXPECT_TRUE(after.count(k)) << "lost: " << std::get<0>(k) << " " << std::get<1>(k) << " sector " << std::get<3>(k);
    for (const RecordKey& k : after)
      EXPECT_TRUE(whole.count(k)) << "extra: " << std::get<0>(k) << " " << std::get<1>(k) << " sector " << std::get<3>(k);
  }
}

// The scan's item count (the found count the scan dialog shows) is every record the scan
// wrote, files and folders, which is what the folder tree lists; saving as it goes (the
// consumers begun again on their stores) loses none of them.
TEST_P(StopAndGo, TheItemCountIsWhatTheScanListsAlsoWhenItSavesAsItGoes) {
  REQUIRE_FIXTURE(GetParam());
  for (const uint64_t saveEvery : {uint64_t{0}, uint64_t{64 * 1024}}) {
    SCOPED_TRACE(saveEvery == 0 ? "no save on the way" : "a save every 64 KiB");
    ScopedDataHome home;
    auto engine = CreateEngineForImage(FixturePath(GetParam()), 'S', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    if (saveEvery != 0)
      dynamic_cast<CProfessionalRecovery&>(*engine).SetResumeSaveInterval(saveEvery, std::chrono::hours(1));
    ASSERT_EQ(engine->Scan(nullptr), 0);
    const size_t listed = WalkTree(*engine).size();
    ASSERT_GT(listed, 0u);
    EXPECT_EQ(engine->GetItemCount(), listed);
    EXPECT_GE(engine->GetItemCount(), ListAllTypes(*engine).size());
  }
}

TEST_P(StopAndGo, AProcessKilledMidSweepResumesFromThePointItSavedAsItWent) {
  REQUIRE_FIXTURE(GetParam());
  ScratchDir dir;
  const std::string image = CopyFixtureToTemp(GetParam(), dir.path());
  std::vector<RecordKey> whole;
  {
    ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 'S', kScanModeDeep);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Scan(nullptr), 0);
    whole = AllListed(*engine);
  }
  ASSERT_FALSE(whole.empty());
  {
    // Saving as it goes changes nothing of what the scan lists.
    ScopedDataHome home;
    auto engine = CreateEngineForImage(image, 'S', kScanModeDeep);
    dynamic_cast<CProfessionalRecovery&>(*engine).SetResumeSaveInterval(64 * 1024, std::chrono::hours(1));
    ASSERT_EQ(engine->Scan(nullptr), 0);
    EXPECT_EQ(AllListed(*engine), whole) << "a scan that saved every 64 KiB";
  }

  ScopedDataHome home;
  const std::string scanLog = GetScanLogFolder();
  ASSERT_EQ(CreateFolderWithParents(scanLog), 0);
  const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, scanLog.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);

  // This test binary again, running only the child's test.
  setenv(kKilledSweepImage, image.c_str(), 1);
  std::string self(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
  ASSERT_GT(n, 0);
  self.resize(static_cast<size_t>(n));
  std::string filter = "--gtest_filter=StopAndGoChild.SweepsUntilKilled";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t child = -1;
  ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ), 0);
  unsetenv(kKilledSweepImage);

  // Killed once the history holds a point of the unfinished sweep.
  bool saved = false;
  int status = 0;
  bool exited = false;
  while (!saved && !exited) {
    pollfd p{watch, POLLIN, 0};
    ASSERT_GE(poll(&p, 1, 60000), 1) << "no saved point within a minute";
    char events[4096];
    while (read(watch, events, sizeof events) > 0) {
    }
    saved = HistoryHoldsASweepPoint();
    exited = waitpid(child, &status, WNOHANG) == child;
  }
  close(watch);
  ASSERT_FALSE(exited) << "the child ended before it was killed";
  ASSERT_EQ(kill(child, SIGKILL), 0);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

  // What a killed sweep found past its saved point may already be in its stores (a store
  // writes its records in batches): here every record of the sweep's stores once more.
  const std::vector<ScanHistoryRecord> records = ScanHistoryStore(scanLog).Records();
  ASSERT_EQ(records.size(), 1u);
  const std::vector<std::string> stores = SweepStores(HistoryScanFolder(records[0]));
  size_t repeated = 0;
  for (const std::string& store : stores) {
    std::vector<uint8_t> bytes = ReadFileBytes(store);
    repeated += bytes.size() / sizeof(FoundFileRecord);
    const std::vector<uint8_t> again = bytes;
    bytes.insert(bytes.end(), again.begin(), again.end());
    WriteFileBytes(store, bytes);
  }
  if (GetParam() == std::string("fat16.img")) {
    EXPECT_GT(repeated, 0u) << "nothing to cut back";
  }

  // The next start resumes from there and lists what the uninterrupted scan listed, once.
  auto engine = CreateEngineForImage(image, 'S', kScanModeDeep);
  auto* deep = dynamic_cast<CProfessionalRecovery*>(engine.get());
  ASSERT_NE(deep, nullptr);
  ASSERT_TRUE(deep->resumeAvailable());
  EXPECT_GT(deep->historyRecord().sectorsDone, 0u);
  ASSERT_EQ(engine->Scan(nullptr), 0);
  EXPECT_EQ(AllListed(*engine), whole);
  for (const std::string& store : stores) EXPECT_TRUE(RecordsAtTheirPlaces(store)) << store;
}

INSTANTIATE_TEST_SUITE_P(Images, StopAndGo, ::testing::Values("fat16.img", "fat32.img", "ntfs.img"),
                         [](const auto& info) {
                           std::string n = info.param;
                           return n.substr(0, n.find('.'));
                         });

}  // namespace
