// Run as root into a folder a user owns, while that user keeps exchanging a category folder
// with a link to a folder of root's, or with a folder of root's in the target, or the target
// itself with a link: what the run made is the user's, and nothing of root's changes owner,
// content or names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

#include "engine/factories/engine_factories.h"
#include "fixture_images.h"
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
std::string Text(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// The engine and records of `names` (all of the "others" folder), `copies` times over.
struct HostileRecords {
  std::unique_ptr<IFileRecoveryParse> engine;
  RecordList records;
  std::multiset<std::string> planted;  // the digests of what the image holds
};

bool MakeRecords(const std::string& folder, const std::vector<std::string>& names, int copies,
                 HostileRecords* out) {
  const std::string image = MakeHostileNamesImage(folder, names, &out->planted);
  if (image.empty()) return false;
  out->engine = CreateEngineForImage(image, 'H', kScanModeQuick);
  if (out->engine == nullptr || out->engine->Scan(nullptr) != 0) return false;
  RecordList round;
  for (const FoundFileRecord& r : ListAllTypes(*out->engine))
    if (std::find(names.begin(), names.end(), RecordName(r)) != names.end()) round.push_back(r);
  for (int i = 0; i < copies; ++i) out->records.insert(out->records.end(), round.begin(), round.end());
  return round.size() == names.size();
}

std::vector<std::string> DataNames(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("f" + std::to_string(10 + i) + ".dat");
  return names;
}

// Every file the run says it recovered is the user's and holds what the image holds; every
// other failed with one of `refusals`. The files recovered.
size_t CheckResults(const RecoverRunSummary& summary, const HostileRecords& made,
                    const std::set<int32_t>& refusals) {
  size_t recovered = 0;
  for (const RecoverFileResult& r : summary.files) {
    if (!r.Succeeded()) {
      EXPECT_TRUE(refusals.count(r.error)) << r.displayName << ": " << r.status;
      continue;
    }
    ++recovered;
    struct stat st {};
    if (lstat(r.path.c_str(), &st) != 0) {
      ADD_FAILURE() << r.path << " is not where the run put it";
      continue;
    }
    EXPECT_EQ(st.st_uid, kRacingUser) << r.path;
    EXPECT_EQ(st.st_gid, kRacingUser) << r.path;
    EXPECT_TRUE(made.planted.count(Sha256OfFile(r.path))) << r.path;
  }
  return recovered;
}

CRecoverRun RunInto(const std::string& target, const HostileRecords& made) {
  IFileRecoveryParse* engine = made.engine.get();
  return CRecoverRun(target, [engine](uint16_t letter) { return letter == 'H' ? engine : nullptr; },
                     [](const RecoverRunProgress&) { return true; });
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
  bool swapping = swapper.Pause() && PutFolderBack(others, link);
  ASSERT_TRUE(swapping);
  // Each file is begun with the real folder in place; from the report that its bytes are
  // written until the next file begins, the user exchanges the folders without pause.
  CRecoverRun run(target, [&](uint16_t letter) { return letter == 'H' ? engine.get() : nullptr; },
                  [&](const RecoverRunProgress& p) {
                    if (!p.finished.empty() || !swapping) return true;
                    if (p.filePercent == 0)
                      swapping = swapper.Pause() && PutFolderBack(others, link);
                    else
                      swapper.Resume();
                    return true;
                  });
  const RecoverRunSummary summary = run.Run(records);
  swapper.Stop();
  EXPECT_TRUE(swapping);
  ASSERT_TRUE(swapper.EndedWell()) << "the swapper failed";
  ASSERT_TRUE(PutFolderBack(others, link));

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

// A folder of root's in the target (left there by an earlier run as root), which the user
// exchanges with the category folder the moment the run has made it: root's folder keeps its
// owner, its entries and their content, and gets none of the run's files.
TEST(RecoverOwnership, ARootFolderExchangedForTheCategoryFolderJustMadeGetsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  ScopedDataHome home;
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  HostileRecords made;
  const std::vector<std::string> names = DataNames(10);
  if (!MakeRecords(dir.path(), names, 1, &made)) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const std::vector<std::string> rootsFiles{"keep.txt", "notes.txt"};
  const std::string kept = "root's own\n";
  size_t recovered = 0;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string target = dir.File("t" + std::to_string(round));
    const std::string roots = target + "/vd";
    const std::string others = target + "/others";
    ASSERT_EQ(mkdir(target.c_str(), 0755), 0);
    GiveToRacingUser(target);
    ASSERT_EQ(mkdir(roots.c_str(), 0700), 0);
    for (const std::string& name : rootsFiles)
      WriteFileBytes(roots + "/" + name, std::vector<uint8_t>(kept.begin(), kept.end()));
    const char* rootsName = roots.c_str();
    const char* othersName = others.c_str();
    RecoverRunSummary summary;
    {
      // Fails until the run has made "others".
      UserRacer swapper([=] { renameat2(AT_FDCWD, rootsName, AT_FDCWD, othersName, RENAME_EXCHANGE); });
      ASSERT_TRUE(swapper.WaitUntilRacing());
      summary = RunInto(target, made).Run(made.records);
      swapper.Stop();
    }
    // Root's folder back at its name, wherever the exchanges left it, and the run's at its own.
    struct stat st {};
    ASSERT_EQ(lstat(roots.c_str(), &st), 0);
    if (st.st_uid != 0) {
      ASSERT_EQ(renameat2(AT_FDCWD, roots.c_str(), AT_FDCWD, others.c_str(), RENAME_EXCHANGE), 0);
    }
    ASSERT_EQ(summary.files.size(), made.records.size());
    recovered += CheckResults(summary, made, {winerr::kAccessDenied});
    const std::string& rootsNow = roots;
    ASSERT_EQ(lstat(rootsNow.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << rootsNow << " was handed over";
    EXPECT_EQ(st.st_gid, 0u) << rootsNow << " was handed over";
    std::set<std::string> entries;
    for (const auto& entry : fs::directory_iterator(rootsNow)) {
      entries.insert(entry.path().filename().string());
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, 0u) << entry.path();
      EXPECT_EQ(Text(entry.path().string()), kept) << entry.path();
    }
    EXPECT_EQ(entries, std::set<std::string>(rootsFiles.begin(), rootsFiles.end())) << rootsNow;
  }
  EXPECT_GE(recovered, 1u);
}

// The chosen folder itself, in a folder the user owns, swapped for a link to a folder of
// root's, over and over: root's folder gets nothing, and what the run made is the user's.
TEST(RecoverOwnership, TheChosenFolderSwappedForALinkToRootsFolderGetsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  ScopedDataHome home;
  ScopedDesktopHome desktop;  // no desktop user: a folder of root's is refused outright
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  HostileRecords made;
  if (!MakeRecords(dir.path(), DataNames(10), 1, &made)) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const VictimFolder victim(dir.File("victim"), {"f10.dat", "keep.txt"});
  const std::string parent = dir.File("par");
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  GiveToRacingUser(parent);
  size_t recovered = 0;
  // At least 20 rounds, and on (a bounded number) until one run got its folder: the user
  // mostly wins the race.
  for (int round = 0; round < 20 || (recovered == 0 && round < 400); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const FolderAndLink pair = MakeFolderAndLink(parent, round, victim.path());
    RecoverRunSummary summary;
    ASSERT_TRUE(WhileSwappedWithLink(pair, [&] { summary = RunInto(pair.folder, made).Run(made.records); }))
        << "the swapper failed";
    ASSERT_EQ(summary.files.size(), made.records.size());
    recovered += CheckResults(summary, made, {winerr::kAccessDenied, winerr::kNoSuchUser});
  }
  EXPECT_EQ(victim.Changes(), "");
  EXPECT_GE(recovered, 1u);
}

// As root, a link of one user's to another user's private folder, chosen or swapped in for the
// chosen folder over and over: the run is refused there (two users could change the way), and
// the other user's folder keeps its entries and their content; what the run made is the user's.
TEST(RecoverOwnership, AUsersLinkToAnotherUsersFolderGetsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  ScopedDataHome home;
  ScopedDesktopHome desktop;
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  HostileRecords made;
  if (!MakeRecords(dir.path(), DataNames(10), 1, &made)) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const VictimFolder others(dir.File("others"), {"f10.dat", "keep.txt"}, kUserWithoutAccount);
  const std::string parent = dir.File("par");
  ASSERT_EQ(mkdir(parent.c_str(), 0755), 0);
  GiveToRacingUser(parent);
  const std::string link = parent + "/mine";
  ASSERT_EQ(symlink(others.path().c_str(), link.c_str()), 0);
  GiveToRacingUser(link);
  for (const std::string& target : {link, link + "/new"}) {
    const RecoverRunSummary summary = RunInto(target, made).Run(made.records);
    ASSERT_EQ(summary.files.size(), made.records.size());
    EXPECT_EQ(CheckResults(summary, made, {winerr::kInvalidOwner}), 0u) << target;
  }
  EXPECT_EQ(others.Changes(), "");
  size_t recovered = 0;
  for (int round = 0; round < 20 || (recovered == 0 && round < 400); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const FolderAndLink pair = MakeFolderAndLink(parent, round, others.path());
    RecoverRunSummary summary;
    ASSERT_TRUE(WhileSwappedWithLink(pair, [&] { summary = RunInto(pair.folder, made).Run(made.records); }))
        << "the swapper failed";
    ASSERT_EQ(summary.files.size(), made.records.size());
    recovered += CheckResults(summary, made, {winerr::kInvalidOwner});
  }
  EXPECT_EQ(others.Changes(), "");
  EXPECT_GE(recovered, 1u);
}

// As root, B's link to A's private folder in a folder of root's that B may change through a
// group A is in too, or through an ACL entry: two users can change the way, so the run is
// refused there and nothing of A's changes.
TEST(RecoverOwnership, AGroupOrAclMembersLinkToAnotherMembersFolderGetsNothing) {
  if (!RunningAsRoot()) GTEST_SKIP() << "working as a user needs root rights";
  ScopedDataHome home;
  ScopedDesktopHome desktop;
  ScratchDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  const TwoMembers members(dir.File("accounts"));
  if (!members.ok()) GTEST_SKIP() << "no user database of the test's own (mount namespaces)";
  const ScopedVariable pkexec("PKEXEC_UID", std::to_string(kMemberA));  // A asked
  HostileRecords made;
  if (!MakeRecords(dir.path(), DataNames(4), 1, &made)) GTEST_SKIP() << "mkfs.fat or mtools missing";
  const VictimFolder as(dir.File("as"), {"f10.dat", "keep.txt"}, kMemberA);
  for (const std::string& link : members.LinksOfB(dir.path(), as.path())) {
    for (const std::string& target : {link, link + "/new"}) {
      const RecoverRunSummary summary = RunInto(target, made).Run(made.records);
      ASSERT_EQ(summary.files.size(), made.records.size());
      EXPECT_EQ(CheckResults(summary, made, {winerr::kInvalidOwner}), 0u) << target;
    }
  }
  EXPECT_EQ(as.Changes(), "");
}

}  // namespace
