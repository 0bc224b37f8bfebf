// The one walk below a folder of ours that the data folder and the recovery output share: what
// stops it, and what it reports, whether it makes the folders or only opens them.
#include "platform/descriptor_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win_error.h"
#include "test_support.h"

namespace {

// Owns the descriptor of one walk and closes it at the end of the scope; a walk that failed
// carries -1, and then there is nothing to close.
struct Walked {
  FolderWalk walk;
  explicit Walked(FolderWalk w) : walk(std::move(w)) {}
  ~Walked() {
    if (walk.fd >= 0) ::close(walk.fd);
  }
};

// Compares device and inode numbers rather than paths, so the descriptor must refer to the very
// folder the path leads to; if either lookup fails the answer is false.
bool SameFolder(int fd, const std::string& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

}  // namespace

TEST(DescriptorWalk, StopsAtLinksFilesAndClimbsWithTheSameCodesCreatingOrNot) {
  ScratchDir dir;
  const std::string outside = dir.File("outside");
  const std::string from = dir.File("from");
  std::filesystem::create_directories(outside);
  std::filesystem::create_directories(from + "/a");
  std::ofstream(from + "/a/file").put('x');
  ASSERT_EQ(::symlink(outside.c_str(), (from + "/a/link").c_str()), 0);
  ASSERT_EQ(::mkfifo((from + "/a/fifo").c_str(), 0600), 0);
  const int start = ::open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(start, 0);

  // Links and climbs give one code with create on or off, while a file or fifo in the way is
  // kPathNotFound when only opening and kAlreadyExists when creating. stoppedAt is the path up to
  // and including the part that stopped the walk, tidied: ./a//link/x stops at a/link. In a/../..
  // the first climb already stops it, though a/.. is still the start.
  struct Case {
    const char* relative;
    bool create;
    int32_t error;
    const char* stoppedAt;
  } cases[] = {
      {"./a//link/x", false, winerr::kStoppedOnSymlink, "a/link"},
      {"a/link/x", true, winerr::kStoppedOnSymlink, "a/link"},
      {"a/file/x", false, winerr::kPathNotFound, "a/file"},
      {"a/file", true, winerr::kAlreadyExists, "a/file"},
      {"a/fifo", false, winerr::kPathNotFound, "a/fifo"},
      {"a/fifo/x", true, winerr::kAlreadyExists, "a/fifo"},
      {"a/../..", false, winerr::kAccessDenied, "a/.."},
      {"..", true, winerr::kAccessDenied, ".."},
      {"a/missing/x", false, winerr::kFileNotFound, "a/missing"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.relative);
    const Walked w(WalkFolders(start, c.relative, c.create, 0700));
    EXPECT_EQ(w.walk.fd, -1);
    EXPECT_EQ(w.walk.error, c.error);
    EXPECT_EQ(w.walk.stoppedAt, c.stoppedAt);
  }
  // The creating walk through a/link would have left x here had it followed the link.
  EXPECT_TRUE(std::filesystem::is_empty(outside));
  EXPECT_FALSE(std::filesystem::exists(from + "/a/missing"));

  {
    const Walked made(WalkFolders(start, "a/new/er/", true, 0700));
    ASSERT_EQ(made.walk.error, 0);
    EXPECT_TRUE(SameFolder(made.walk.fd, from + "/a/new/er"));
    struct stat st {};
    ASSERT_EQ(::stat((from + "/a/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u) << "made with the mode asked for";
    EXPECT_EQ(made.walk.made, (std::vector<std::string>{"a/new", "a/new/er"}))
        << "only what this walk made, which the caller must make durable";
    const Walked again(WalkFolders(start, "a/new/er/last", true, 0700));
    EXPECT_EQ(again.walk.made, std::vector<std::string>{"a/new/er/last"});
  }
  // No part is left to walk in these, so the result is the starting folder itself, on a descriptor
  // of its own that Walked closes.
  for (const char* nothing : {"", ".", "/./"}) {
    const Walked again(WalkFolders(start, nothing, false, 0700));
    ASSERT_EQ(again.walk.error, 0) << nothing;
    EXPECT_TRUE(SameFolder(again.walk.fd, from)) << nothing;
  }
  EXPECT_EQ(::fcntl(start, F_GETFD), FD_CLOEXEC) << "the starting folder stays open";
  ::close(start);
}
