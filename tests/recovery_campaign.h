#pragma once
// The steps a user takes on a suspect disk, run against one image: a quick and a deep scan, a
// walk of every folder, and the recovery of everything found into a fresh folder, with the
// checks that the recovered names are usable and stay inside that folder.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"

// Recovered files are limited to this size (RLIMIT_FSIZE) in the bounded child.
constexpr uint64_t kMaxRecoveredFileBytes = 512ull << 20;

// Runs `body` in a forked child that SIGALRM ends after `seconds`; GoogleTest failures of the
// child fail the test, and so do a crash, a sanitizer report and a hang.
void RunBounded(unsigned seconds, const std::function<void()>& body);

struct WalkedRecord {
  FoundFileRecord record;
  uint32_t depth;     // the depth to ask its children with (root children: 1)
  std::string path;   // '/'-joined names as listed
};

// Every record under the root, breadth first; at most `limit` records and 64 levels, each
// folder (engine kind, item, depth) listed once.
std::vector<WalkedRecord> WalkTree(IFileRecoveryParse& engine, size_t limit = 20000);

// Every file the type lists hold (all types and ".other").
RecordList ListAllTypes(IFileRecoveryParse& engine);

struct RecoveryTally {
  size_t walked = 0;          // records in the folder tree
  size_t byType = 0;          // files in the type lists
  size_t filesRecovered = 0;  // files written by the single-file recoveries
  size_t treeFiles = 0;       // files written by the folder recoveries
  uint64_t bytesWritten = 0;
  uint64_t largestFile = 0;
};

// Recovers, as a caller would with the names the engine gives:
//  - every root folder with its subtree into `out`/tree/<name>,
//  - every file of the tree and the type lists (up to `fileLimit`) into its own folder
//    `out`/files/<n>/<name>,
// then checks that everything made lies inside `out`, is a folder or a regular file with a
// usable name, and that each single-file recovery made at most one file directly in its
// folder. The engine's result codes are not judged: damaged sources may fail.
RecoveryTally RecoverEverything(IFileRecoveryParse& engine, const std::string& out,
                                size_t fileLimit = 400);

// True when a name can be a file name here as it stands: not empty, ".", "..", no '/', no
// control character, at most 255 bytes.
bool IsUsableName(const std::string& name);

// Every path below `folder` (recursive, no symlinks followed), as stored.
std::vector<std::string> ListTreeOnDisk(const std::string& folder);

// Checks (GoogleTest) that every entry below `out` resolves inside it and has a usable name.
void ExpectAllInside(const std::string& out);
