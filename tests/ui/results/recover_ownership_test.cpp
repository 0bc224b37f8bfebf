// Run as root into a folder a user owns, while that user keeps exchanging a category folder
// with a link to a folder of root's: what the run made is the user's, and nothing of root's
// outside the target changes owner, content or names.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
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

namespace {

namespace fs = std::filesystem;

constexpr uid_t kUser = 65534;
constexpr int kRounds = 10;
const char kRootsText[] = "root's own\n";

// The user's commands: exchange the folders without pause until the next command, or put
// the real folder back in its place and pause.
constexpr char kSwapFreely = 'f';
constexpr char kPutBack = 'p';

// As the user: exchanges `a` (first the real folder) and `b` as commanded on the go pipe,
// answering each command with a byte on the done pipe; ends when the go pipe closes. Only
// system calls after the fork.
[[noreturn]] void SwapAsUser(const std::string& a, const std::string& b, const int goPipe[2],
                             const int donePipe[2]) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  close(goPipe[1]);
  close(donePipe[0]);
  if (setgroups(0, nullptr) != 0 || setgid(kUser) != 0 || setuid(kUser) != 0) _exit(2);
  const auto exchange = [&] {
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) _exit(3);
  };
  bool real = true, freely = false;
  for (;;) {
    pollfd command{goPipe[0], POLLIN, 0};
    if (freely && poll(&command, 1, 0) == 0) {
      exchange();
      real = !real;
      continue;
    }
    char byte = 0;
    const ssize_t got = read(goPipe[0], &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) _exit(0);
    freely = byte == kSwapFreely;
    if (!freely && !real) {
      exchange();
      real = true;
    }
    if (write(donePipe[1], &byte, 1) != 1) _exit(4);
  }
}

// One command to the user, waited for; false when the user's process has ended.
bool Command(int go, int done, char byte) {
  if (write(go, &byte, 1) != 1) return false;
  ssize_t got;
  while ((got = read(done, &byte, 1)) < 0 && errno == EINTR) {
  }
  return got == 1;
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
  ASSERT_EQ(chown(target.c_str(), kUser, kUser), 0);
  ASSERT_EQ(chown(others.c_str(), kUser, kUser), 0);
  ASSERT_EQ(lchown(link.c_str(), kUser, kUser), 0);

  int go[2], done[2];
  ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
  signal(SIGPIPE, SIG_IGN);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) SwapAsUser(others, link, go, done);
  close(go[0]);
  close(done[1]);
  // Each file is begun with the real folder in place; from the report that its bytes are
  // written until the next file begins, the user exchanges the folders without pause.
  bool swapping = true;
  CRecoverRun run(target, [&](uint16_t letter) { return letter == 'H' ? engine.get() : nullptr; },
                  [&](const RecoverRunProgress& p) {
                    if (!p.finished.empty()) return true;
                    swapping = swapping && Command(go[1], done[0], p.filePercent == 0 ? kPutBack : kSwapFreely);
                    return true;
                  });
  const RecoverRunSummary summary = run.Run(records);
  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(done[0]);
  EXPECT_TRUE(swapping);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the swapper failed: " << status;
  if (fs::is_symlink(others)) {
    ASSERT_EQ(renameat2(AT_FDCWD, others.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
  }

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
    EXPECT_EQ(st.st_uid, kUser) << r.path;
    EXPECT_EQ(st.st_gid, kUser) << r.path;
    EXPECT_TRUE(planted.count(Sha256OfFile(r.path))) << r.path;
  }
  EXPECT_GE(recovered, 1u);
}

}  // namespace
