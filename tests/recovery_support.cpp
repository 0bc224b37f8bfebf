#include "recovery_support.h"

#include "engine/core/recovery_output.h"

RecoveredItem RecoverLikeTheRun(IFileRecoveryParse& engine, const FoundFileRecord& record,
                                const std::string& folder, uint32_t depth) {
  RecoveredItem item;
  item.result = RecoverIntoNewOutput(&engine, record, folder, RecordName(record), depth, &item.path);
  return item;
}
