#pragma once
// Access to the test images that tests/fixtures/make_fixtures.sh builds with
// real tools, and to their ground truth.
//
// Images live in the folder given by the environment variable
// CORV_FIXTURE_DIR, or else by the compile definition of the same name.
// Each image NAME has NAME.truth.tsv (one line per file or folder written)
// and NAME.info (key=value geometry); a tool that was missing when the
// images were made leaves NAME.missing with the reason.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <string>
#include <vector>

struct TruthEntry {
  std::string path;    // in-image path, '/' separated, UTF-8, leading '/'
  bool isDir = false;
  uint64_t size = 0;
  std::string sha256;  // lower-case hex; empty for folders
  std::string state;   // "live", "deleted" or "overwritten"
  std::string notes;   // free text ("fragmented...", "sparse...", ...); empty if none
};

std::string FixtureDir();
std::string FixturePath(const std::string& name);
// True when the image exists; otherwise false and *why says what to do.
bool FixtureAvailable(const std::string& name, std::string* why);

std::vector<TruthEntry> LoadTruth(const std::string& imageName);
std::map<std::string, std::string> LoadInfo(const std::string& imageName);
// The entry with this path, or nullptr.
const TruthEntry* FindTruth(const std::vector<TruthEntry>& truth, const std::string& path);

// The SHA-256 of every file of the image's truth that can come back (not overwritten), by its
// file name and size; a deleted FAT file's name also as the scan shows it, with "!" for its
// first character. A name and size met twice are left out: no one original to compare with.
std::map<std::pair<std::string, uint64_t>, std::string> OriginalsByNameAndSize(const std::string& imageName);

std::string Sha256Hex(const void* data, size_t size);
std::string Sha256OfFile(const std::string& path);

// Copies an image into dir (sparse regions stay sparse) and returns the
// copy's path; tests that change an image work on such a copy.
std::string CopyFixtureToTemp(const std::string& name, const std::string& dir);

// Skips the current test (GoogleTest) when the image is not available.
#define REQUIRE_FIXTURE(name)                                  \
  do {                                                         \
    std::string requireFixtureWhy_;                            \
    if (!FixtureAvailable((name), &requireFixtureWhy_))        \
      GTEST_SKIP() << requireFixtureWhy_;                      \
  } while (0)
