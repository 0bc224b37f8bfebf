#include "platform/folder_write_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/win_error.h"
#include "results_fixtures.h"
#include "test_support.h"
#include "user_race.h"

namespace {

struct Case {
  std::string what;
  std::string folder;
  int32_t expected;
};

void ExpectAnswers(const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(CheckFolderWritable(c.folder), c.expected) << c.what;
}

std::string MakeFolder(const std::string& path, mode_t mode) {
  EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
  EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
  return path;
}

// A folder right under "/" that does not exist.
std::string MissingUnderRoot() {
  std::string path = "/corv-missing-" + std::to_string(::getpid());
  while (::access(path.c_str(), F_OK) == 0) path += "x";
  return path;
}

// The answers as another account gets them: a child process that has become that user and
// works in `workingFolder`.
std::vector<int32_t> AnswersAs(uid_t user, const std::string& workingFolder,
                               const std::vector<Case>& cases) {
  int out[2];
  if (::pipe(out) != 0) return {};
  const pid_t child = ForkAsUser(user, [&] {
    ::close(out[0]);
    if (::chdir(workingFolder.c_str()) != 0) return 3;
    for (const Case& c : cases) {
      const int32_t answer = CheckFolderWritable(c.folder);
      if (::write(out[1], &answer, sizeof answer) != sizeof answer) return 3;
    }
    return 0;
  });
  ::close(out[1]);
  std::vector<int32_t> answers;
  int32_t answer = 0;
  while (child > 0 && ::read(out[0], &answer, sizeof answer) == sizeof answer) answers.push_back(answer);
  ::close(out[0]);
  EXPECT_TRUE(child > 0 && WaitForChild(child) == 0) << "the child as uid " << user;
  return answers;
}

}  // namespace

// The rights this process has: a folder it may make files in, one not made yet (judged where
// the run would make it), one behind a file; without root rights a folder without write
// permission, with them a read-only file system.
TEST(FolderWriteCheck, AnswersWithTheRightsOfThisProcess) {
  ScratchDir dir;
  std::ofstream(dir.File("file")) << "x";
  const bool root = RunningAsRoot();
  const std::string readOnly = MakeFolder(dir.File("read-only"), 0500);
  const std::string writeOnly = MakeFolder(dir.File("write-only"), 0300);  // may not be listed
  std::vector<Case> cases = {
      {"a writable folder", dir.path(), 0},
      {"with a trailing slash", dir.path() + "/", 0},
      {"a folder not made yet", dir.File("new/deeper"), 0},
      {"behind a file", dir.File("file/new"), winerr::kPathNotFound},
      {"a file", dir.File("file"), winerr::kPathNotFound},
      {"no folder at all", "", winerr::kPathNotFound},
      {"write but no read permission", writeOnly, 0},
      // Root passes the permissions.
      {"no write permission", readOnly, root ? 0 : winerr::kAccessDenied},
      {"not made yet below that", readOnly + "/new", root ? 0 : winerr::kAccessDenied},
      {"not made yet right under /", MissingUnderRoot() + "/new", root ? 0 : winerr::kAccessDenied},
  };
  std::unique_ptr<MountedTarget> mounted;
  if (root) {
    mounted = std::make_unique<MountedTarget>(dir.File("mounted"), "ro,size=1m");
    if (mounted->mounted()) {
      cases.push_back({"a read-only file system", dir.File("mounted"), winerr::kWriteProtect});
      cases.push_back({"not made yet on it", dir.File("mounted/new"), winerr::kWriteProtect});
    } else {
      std::cout << "tmpfs cannot be mounted here: no read-only file system is tried\n";
    }
  }
  ExpectAnswers(cases);
  ::chmod(readOnly.c_str(), 0700);
  ::chmod(writeOnly.c_str(), 0700);
}

// Run as root, the same folders answer for a desktop user as that user's rights say.
TEST(FolderWriteCheck, ADesktopUserGetsTheAnswerOfItsOwnRights) {
  if (!RunningAsRoot()) GTEST_SKIP() << "needs root rights to become another user";
  const uid_t nobody = 65534;
  ScratchDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0711), 0);  // the user may pass, not list
  const std::vector<Case> cases = {
      {"its own folder", MakeFolder(dir.File("own"), 0700), 0},
      {"its own folder, write only", MakeFolder(dir.File("own-write-only"), 0300), 0},
      {"its own folder without write permission", MakeFolder(dir.File("own-read-only"), 0500),
       winerr::kAccessDenied},
      {"root's folder", MakeFolder(dir.File("roots"), 0755), winerr::kAccessDenied},
      {"not made yet in root's folder", dir.File("roots/new"), winerr::kAccessDenied},
      // Judged by "/", never by the folder the user works in.
      {"not made yet right under /", MissingUnderRoot() + "/new", winerr::kAccessDenied},
  };
  for (const char* own : {"own", "own-write-only", "own-read-only"})
    ASSERT_EQ(::chown(dir.File(own).c_str(), nobody, nobody), 0);
  const std::vector<int32_t> answers = AnswersAs(nobody, dir.File("own"), cases);
  ASSERT_EQ(answers.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(answers[i], cases[i].expected) << cases[i].what;
}
