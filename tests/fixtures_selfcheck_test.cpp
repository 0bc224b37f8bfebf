// The test images are what their truth says: The Sleuth Kit, an independent
// reader, finds the deleted entries and reads the same bytes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <sstream>

#include "fixture_images.h"
#include "test_support.h"

namespace {

// Both tools are needed: fls lists the deleted entries and icat reads their content.
bool HaveSleuthKit() { return RunCommand("command -v fls >/dev/null 2>&1 && command -v icat >/dev/null 2>&1") == 0; }

struct FlsEntry {
  std::string path;   // with a leading '/'
  std::string inode;  // "73" on FAT, "68-128-2" on NTFS
};

// Deleted entries as `fls -r -d -p` lists them.
std::vector<FlsEntry> ListDeleted(const std::string& image) {
  std::string out;
  int rc = RunCommand("fls -r -d -p '" + image + "' 2>/dev/null", &out);
  // A failed fls marks the test as failed but does not stop it; whatever was printed is still
  // parsed.
  EXPECT_EQ(rc, 0) << "fls failed on " << image;
  std::vector<FlsEntry> entries;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // In "r/r * 73:", tab, "Docs/a.txt", the colon is sought backwards from the tab and the space
    // backwards from the colon, which leaves "73". Colons and spaces in the file name lie after
    // the tab and cannot mislead it.
    size_t tab = line.find('\t');
    size_t colon = line.rfind(':', tab);
    size_t space = line.rfind(' ', colon);
    if (tab == std::string::npos || colon == std::string::npos || space == std::string::npos) continue;
    entries.push_back({"/" + line.substr(tab + 1), line.substr(space + 1, colon - space - 1)});
  }
  return entries;
}

// A deleted FAT short entry loses its first character; fls shows '_' there.
bool SamePath(const std::string& listed, const std::string& truth) {
  if (listed == truth) return true;
  size_t slash = truth.rfind('/');
  // Equal length and an equal folder part are required first, so only the name's first byte may
  // differ: "/Docs/_.txt" matches "/Docs/a.txt".
  if (listed.size() != truth.size() || listed.compare(0, slash + 1, truth, 0, slash + 1) != 0) return false;
  return listed[slash + 1] == '_' && listed.compare(slash + 2, std::string::npos, truth, slash + 2) == 0;
}

// Returns the first match as a pointer into `listed`, which must outlive it.
const FlsEntry* FindListed(const std::vector<FlsEntry>& listed, const std::string& path) {
  for (const FlsEntry& e : listed)
    if (SamePath(e.path, path)) return &e;
  return nullptr;
}

class FixtureSelfCheck : public ::testing::TestWithParam<const char*> {};

TEST_P(FixtureSelfCheck, SleuthKitListsEveryDeletedEntry) {
  REQUIRE_FIXTURE(GetParam());
  if (!HaveSleuthKit()) GTEST_SKIP() << "SKIP: sleuthkit missing";
  std::vector<FlsEntry> listed = ListDeleted(FixturePath(GetParam()));
  int deleted = 0;
  for (const TruthEntry& e : LoadTruth(GetParam())) {
    // Deleted and overwritten entries must both be listed. Extra entries from fls are not an
    // error.
    if (e.state == "live") continue;
    ++deleted;
    EXPECT_NE(FindListed(listed, e.path), nullptr) << e.path << " is not listed as deleted";
  }
  // Keeps the test from passing on a truth table with few or no deleted entries.
  EXPECT_GE(deleted, 8);
}

INSTANTIATE_TEST_SUITE_P(Images, FixtureSelfCheck, ::testing::Values("fat32.img", "ntfs.img"),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "fat32.img" becomes "fat32".
                           std::string name = info.param;
                           return name.substr(0, name.find('.'));
                         });

TEST(FixtureSelfCheckContent, DeletedFatFileReadsBackAsWritten) {
  REQUIRE_FIXTURE("fat32.img");
  if (!HaveSleuthKit()) GTEST_SKIP() << "SKIP: sleuthkit missing";
  const std::string path = "/Photos/Удалённое фото.jpg";
  std::vector<TruthEntry> truth = LoadTruth("fat32.img");
  const TruthEntry* entry = FindTruth(truth, path);
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(entry->state, "deleted");
  // Held in a variable because FindListed returns a pointer into it.
  const auto deleted = ListDeleted(FixturePath("fat32.img"));
  const FlsEntry* listed = FindListed(deleted, path);
  ASSERT_NE(listed, nullptr);
  std::string bytes;
  ASSERT_EQ(RunCommand("icat '" + FixturePath("fat32.img") + "' " + listed->inode, &bytes), 0);
  EXPECT_EQ(bytes.size(), entry->size);
  EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), entry->sha256);
}

TEST(FixtureSelfCheckContent, Sha256AndCopyAgreeWithTheTools) {
  // These two known digests need no image, so they are checked before REQUIRE_FIXTURE can skip the
  // rest.
  EXPECT_EQ(Sha256Hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  REQUIRE_FIXTURE("fat32.img");
  ScratchDir dir;
  std::string copy = CopyFixtureToTemp("fat32.img", dir.path());
  std::string expected;
  // cut keeps the 64 hex digits and ends the line, hence the "\n" added to our digest below.
  ASSERT_EQ(RunCommand("sha256sum '" + FixturePath("fat32.img") + "' | cut -c1-64", &expected), 0);
  EXPECT_EQ(Sha256OfFile(copy) + "\n", expected);
  // The copy keeps the image's holes.
  struct stat original {}, copied {};
  ASSERT_EQ(stat(FixturePath("fat32.img").c_str(), &original), 0);
  ASSERT_EQ(stat(copy.c_str(), &copied), 0);
  // st_blocks counts 512-byte units on Linux, so the copy may take up to 32 KiB more than the
  // image; filled-in holes beyond that would fail here.
  EXPECT_LE(copied.st_blocks, original.st_blocks + 64);
  std::map<std::string, std::string> info = LoadInfo("fat32.img");
  // A missing key reads as an empty string through operator[], so it fails the comparison instead
  // of throwing.
  EXPECT_EQ(info["sector_size"], "512");
  EXPECT_EQ(info["fs"], "FAT32");
}

}  // namespace
