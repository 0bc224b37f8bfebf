// Run as root into a folder a user owns, while that user keeps exchanging a category folder
// with a link to a folder of root's: what the run made is the user's, and nothing of root's
// outside the target changes owner, content or names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
#include "platform/file_ownership.h"
#include "recovery_campaign.h"
#include "results_fixtures.h"
#include "test_support.h"
#include "ui/results/recover_run.h"
#include "user_race.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRounds = 10;
const char kRootsText[] = "root's own\n";

// The real folder back at `others`: the user's exchanges leave it under either name.
bool PutBack(const std::string& others, const std::string& link) {
  struct stat st {};
  if (lstat(others.c_str(), &st) != 0) return false;
  return !S_ISLNK(st.st_mode) || renameat2(AT_FDCWD, others.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
}

std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

TEST(RecoverOwnership, ACategoryFolderSwappedForALinkHandsOverNothingOfRoots) {
  if (!RunningAsRoot()) GTEST_SKIP() << "handing recovered files to a user needs root rights";
  ScopedDataHome home;
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // the user reaches the folder it owns
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back("f" + std::to_string(10 + i) + ".dat");
  std::multiset<std::string> planted;
  const std::string image = MakeHostileNamesImage(dir.path(), names, &planted);
  if (image.empty()) GTEST_SKIP() << "mkfs.fat or mtools missing";
  auto engine = CreateEngineForImage(image, 'H', kScanModeQuick);
  ASSERT_TRUE(engine != nullptr && engine->Scan(nullptr) == 0);
  RecordList round;
  for (const FoundFileRecord& r : ListAllTypes(*engine))
    if (std::find(names.begin(), names.end(), RecordName(r)) != names.end()) round.push_back(r);
  ASSERT_EQ(round.size(), names.size());
  ASSERT_STREQ(RecoverCategoryFolder(names[0]), "others");
  RecordList records;
  for (int i = 0; i < kRounds; ++i) records.insert(records.end(), round.begin(), round.end());

  // Root's folder beside the target, holding every name the run can give ("f10(3).dat").
  const std::string victim = dir.File("victim");
  ASSERT_EQ(mkdir(victim.c_str(), 0755), 0);
  std::set<std::string> victimNames;
  for (const std::string& name : names)
    for (uint32_t n = 0; n < kRounds; ++n) {
      const std::string file = n == 0 ? name : name.substr(0, name.size() - 4) + "(" + std::to_string(n) + ").dat";
      WriteFileBytes(victim + "/" + file, std::vector<uint8_t>(kRootsText, kRootsText + sizeof kRootsText - 1));
      victimNames.insert(file);
    }
  const std::string target = dir.File("recovered");
  const std::string others = target + "/others";
  const std::string link = target + "/swap";
  ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(others.c_str(), 0755), 0);
  ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
  GiveToRacingUser(target);
  GiveToRacingUser(others);
  GiveToRacingUser(link);

  const char* othersName = others.c_str();
  const char* linkName = link.c_str();
  UserRacer swapper([=] {
    if (renameat2(AT_FDCWD, othersName, AT_FDCWD, linkName, RENAME_EXCHANGE) != 0) _exit(3);
  });
  ASSERT_TRUE(swapper.WaitUntilRacing());
  bool swapping = swapper.Pause() && PutBack(others, link);
  ASSERT_TRUE(swapping);
  // Each file is begun with the real folder in place; from the report that its bytes are
  // written until the next file begins, the user exchanges the folders without pause.
  CRecoverRun run(target, [&](uint16_t letter) { return letter == 'H' ? engine.get() : nullptr; },
                  [&](const RecoverRunProgress& p) {
                    if (!p.finished.empty() || !swapping) return true;
                    if (p.filePercent == 0)
                      swapping = swapper.Pause() && PutBack(others, link);
                    else
                      swapper.Resume();
                    return true;
                  });
  const RecoverRunSummary summary = run.Run(records);
  swapper.Stop();
  EXPECT_TRUE(swapping);
  ASSERT_TRUE(swapper.EndedWell()) << "the swapper failed";
  ASSERT_TRUE(PutBack(others, link));

  std::set<std::string> inVictim;
  for (const auto& entry : fs::directory_iterator(victim)) {
    const std::string path = entry.path().string();
    inVictim.insert(entry.path().filename().string());
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << path << " was handed over";
    EXPECT_EQ(st.st_gid, 0u) << path << " was handed over";
    EXPECT_EQ(Text(path), kRootsText) << path << " was written";
  }
  EXPECT_EQ(inVictim, victimNames);
  ASSERT_EQ(summary.files.size(), records.size());
  size_t recovered = 0;
  for (const RecoverFileResult& r : summary.files) {
    if (!r.Succeeded()) {
      EXPECT_EQ(r.error, winerr::kStoppedOnSymlink) << r.displayName << ": " << r.status;
      continue;
    }
    ++recovered;
    struct stat st {};
    ASSERT_EQ(lstat(r.path.c_str(), &st), 0) << r.path;
    EXPECT_EQ(st.st_uid, kRacingUser) << r.path;
    EXPECT_EQ(st.st_gid, kRacingUser) << r.path;
    EXPECT_TRUE(planted.count(Sha256OfFile(r.path))) << r.path;
  }
  EXPECT_GE(recovered, 1u);
}

}  // namespace
