#pragma once
// Recovery in tests the way the recover run does it: the caller makes the file or folder, the
// engine writes into it (RecoverInto), and the file is settled by the run's rule.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/engine_interface.h"

struct RecoveredItem {
  int32_t result = 0;
  std::string path;  // what was made: the file or folder, or empty when nothing could be made
};

// Recovers `record` into a new file or folder named after the record in `folder` (made when
// missing; the name made safe, "name(n).ext" when taken). `depth`: a folder's, the depth its
// children are filed under (a root folder's children: 1).
RecoveredItem RecoverLikeTheRun(IFileRecoveryParse& engine, const FoundFileRecord& record,
                                const std::string& folder, uint32_t depth = 0);

// Calls `visit` with every record under `folder` (its children listed at `depth`) and its path
// (`prefix` + "/name" at each level), a folder before what it holds; a tree deeper than 32
// levels, or a listing that fails, fails the test (call in ASSERT_NO_FATAL_FAILURE).
void VisitFolderTree(IFileRecoveryParse& engine, const FoundFileRecord* folder, uint32_t depth,
                     const std::string& prefix,
                     const std::function<void(const std::string& path, const FoundFileRecord&)>& visit);

// One way a file is found: the scan mode, the image it reads and the engine that lists it.
struct ScanRoad {
  const char* name;
  std::string image;
  int32_t mode;
  uint32_t kind;
};

// The NTFS image at `image` as the quick scan reads it, and a copy at `swept` without the
// $MFT's first records, which the deep engine meets in its sweep (call in
// ASSERT_NO_FATAL_FAILURE: it stops at the first thing that does not hold).
void QuickAndDeepNtfsRoads(const std::string& image, const std::string& swept,
                           std::vector<ScanRoad>* roads);
