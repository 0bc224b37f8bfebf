#pragma once
// A record recovered the way the recover run does it, for tests, benchmarks and fuzz targets:
// the output made by MakeRecoveryOutput, the engine's RecoverInto, the file settled by
// SettleRecoveryFile.
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/core/engine_interface.h"
#include "engine/core/recovery_output.h"
#include "platform/output_file.h"
#include "platform/win_error.h"

// The record recovered into a new output in `folder`; a folder's children are listed under
// `depth`. *path (if given) gets what was made. The engine reports as its RecoverInto does.
inline int32_t RecoverIntoNewOutput(IFileRecoveryParse* engine, const FoundFileRecord& record,
                                    const std::string& folder, std::string_view name,
                                    uint32_t depth, std::string* path) {
  if (engine == nullptr) return winerr::kInvalidParameter;
  OutputFile file;
  RecoveryOutput output;
  std::string made;
  int32_t rc = MakeRecoveryOutput(record, folder, name, &file, &output, &made);
  if (path != nullptr) *path = made;
  if (rc != 0) return rc;
  output.depth = depth;
  rc = engine->RecoverInto(&record, &output);
  // Every file's end is reported by the writer; a stop comes only after bytes have arrived.
  if (!record.isFolder) SettleRecoveryFile(&file, record, rc != 0, true);
  return rc;
}
