#pragma once
// Recovery in tests the way the recover run does it: the caller makes the file or folder, the
// engine writes into it (RecoverInto), and the file is settled by the run's rule.
#include <cstdint>
#include <string>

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
