/*
 * Runs an engine's listing and recovery over everything it finds and checks what lands on disk.
 * WalkTree and ListAllTypes collect the records, RecoverEverything writes them out under two
 * folders, and ExpectAllInside inspects the result at the end. RunBounded puts a time and file
 * size limit around whatever body it is given. That body runs in a forked child, so only its exit
 * status comes back: values it computes must be checked inside it.
 */
#include "recovery_campaign.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <set>
#include <tuple>

#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "recovery_support.h"

namespace fs = std::filesystem;

void RunBounded(unsigned seconds, const std::function<void()>& body) {
  // Text still buffered at the fork would be copied into the child and printed twice.
  fflush(stdout);
  fflush(stderr);
  const pid_t child = fork();
  ASSERT_GE(child, 0) << "fork failed";
  if (child == 0) {
    // The parent waits below without a limit of its own, so this alarm is what ends a hang.
    alarm(seconds);
    // A runaway file ends the child (SIGXFSZ) long before the disk is full.
    const rlimit fileSize{kMaxRecoveredFileBytes, kMaxRecoveredFileBytes};
    setrlimit(RLIMIT_FSIZE, &fileSize);
    // An exception that left this block would unwind into the child's copy of the test runner,
    // which could then go on with the remaining tests.
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "exception: " << e.what();
    }
    fflush(stdout);
    fflush(stderr);
    // _exit runs no exit handlers and flushes no stdio buffers, hence the two flushes before it.
    // HasFailure carries the child's failures to the parent as exit code 1.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    ADD_FAILURE() << (sig == SIGALRM   ? "hang: the engine calls did not end within " + std::to_string(seconds) + " s"
                      : sig == SIGXFSZ ? std::string("a recovered file grew past the file size limit")
                                       : "the child died of signal " + std::to_string(sig));
  } else {
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child failed (see its output above)";
  }
}

// Works through a queue of folders still to be listed, starting with a stand-alone entry for the
// root, which is asked for with a null record and depth 0. What the listing returns is not
// checked: a damaged folder adds whatever it put into the list.
std::vector<WalkedRecord> WalkTree(IFileRecoveryParse& engine, size_t limit) {
  std::vector<WalkedRecord> out;
  struct Pending {
    bool root;
    FoundFileRecord record;
    uint32_t depth;
    std::string path;
  };
  std::deque<Pending> queue;
  queue.push_back({true, {}, 0, ""});
  std::set<std::tuple<uint32_t, uint32_t, uint64_t, uint32_t>> seen;
  while (!queue.empty() && out.size() < limit) {
    Pending p = std::move(queue.front());
    queue.pop_front();
    RecordList children;
    engine.GetFolderItems(p.root ? nullptr : &p.record, p.depth, &children);
    for (const FoundFileRecord& child : children) {
      if (out.size() >= limit) break;
      const uint32_t depth = p.depth + 1;
      const std::string path = p.path + "/" + RecordName(child);
      out.push_back({child, depth, path});
      // Depth is part of the key, so a folder that lists itself is queued again at 2, 3 and so on.
      // The depth test ends that: a folder at 63 is still listed, its children at 64 are recorded
      // but not opened.
      if (child.isFolder && depth < 64 &&
          seen.emplace(child.engineKind, child.itemId, uint64_t{child.entrySector}, depth).second)
        queue.push_back({false, child, depth, path});
    }
  }
  return out;
}

RecordList ListAllTypes(IFileRecoveryParse& engine) {
  RecordList list;
  engine.GetItemsByType(".jpg.png.gif.bmp.wav.mp3.zip.pdf.txt.csv.bin.dat.doc.docx.xls.exe.other", &list);
  return list;
}

bool IsUsableName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  // Read as unsigned, the bytes of UTF-8 letters (0x80 and up) stay above 0x20; as signed char
  // they would be negative and count as control characters.
  for (unsigned char c : name)
    if (c == '/' || c < 0x20 || c == 0x7F) return false;
  return true;
}

std::vector<std::string> ListTreeOnDisk(const std::string& folder) {
  std::vector<std::string> paths;
  // With the error code a missing or unreadable folder ends the walk instead of throwing; the list
  // then holds what was reached before.
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    paths.push_back(it->path().string());
  return paths;
}

void ExpectAllInside(const std::string& out) {
  char resolved[PATH_MAX];
  ASSERT_NE(realpath(out.c_str(), resolved), nullptr) << out;
  // The closing slash keeps a neighbour such as /tmp/out2 from passing as inside /tmp/out.
  const std::string root = std::string(resolved) + "/";
  for (const std::string& path : ListTreeOnDisk(out)) {
    char here[PATH_MAX];
    ASSERT_NE(realpath(path.c_str(), here), nullptr) << path;
    EXPECT_EQ(std::string(here).rfind(root, 0), 0u) << path << " resolves outside " << out;
    const std::string name = fs::path(path).filename().string();
    EXPECT_TRUE(IsUsableName(name)) << "unusable name: " << path;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link fails here even when it points inside
    // the folder.
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << path << " is no file or folder";
  }
}

namespace {

// Returns the count for this folder alone, but adds to the tally's bytes and raises its largest
// file, so those two cover both calls in RecoverEverything.
size_t CountFiles(const std::string& folder, RecoveryTally* tally) {
  size_t n = 0;
  for (const std::string& path : ListTreeOnDisk(folder)) {
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ++n;
      tally->bytesWritten += static_cast<uint64_t>(st.st_size);
      tally->largestFile = std::max<uint64_t>(tally->largestFile, static_cast<uint64_t>(st.st_size));
    }
  }
  return n;
}

}  // namespace

RecoveryTally RecoverEverything(IFileRecoveryParse& engine, const std::string& out, size_t fileLimit) {
  RecoveryTally tally;
  const std::vector<WalkedRecord> walked = WalkTree(engine);
  const RecordList typed = ListAllTypes(engine);
  tally.walked = walked.size();
  tally.byType = typed.size();

  const std::string tree = out + "/tree";
  CreateOutputFolder(tree);
  for (const WalkedRecord& w : walked) {
    // Deeper folders come with the subtree of their root folder; recovering them here as well
    // would write them twice.
    if (w.depth != 1 || !w.record.isFolder) continue;
    RecoverLikeTheRun(engine, w.record, tree, 1);
  }

  std::vector<FoundFileRecord> files;
  for (const WalkedRecord& w : walked)
    if (!w.record.isFolder) files.push_back(w.record);
  files.insert(files.end(), typed.begin(), typed.end());
  // Tree files stand first, so the limit cuts the type lists first: with 300 tree files, 250 typed
  // and a limit of 400, the first 100 typed ones remain. A file in both lists is recovered twice.
  if (files.size() > fileLimit) files.resize(fileLimit);
  const std::string single = out + "/files";
  for (size_t i = 0; i < files.size(); ++i) {
    // A folder per index keeps equal names apart and lets the entry count below be pinned on one
    // record.
    const std::string folder = single + "/" + std::to_string(i);
    CreateOutputFolder(folder);
    RecoverLikeTheRun(engine, files[i], folder);
    size_t entries = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
      ++entries;
      EXPECT_TRUE(e.is_regular_file()) << e.path() << ": recovering " << RecordName(files[i])
                                       << " made something that is no file";
    }
    EXPECT_LE(entries, 1u) << "recovering " << RecordName(files[i]) << " made more than one entry";
  }
  tally.treeFiles = CountFiles(tree, &tally);
  tally.filesRecovered = CountFiles(single, &tally);
  ExpectAllInside(out);
  return tally;
}
