#include "engine/core/recovery_output.h"

#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

int32_t MakeRecoveryOutput(const FoundFileRecord& record, const std::string& folder,
                           std::string_view name, OutputFile* file, RecoveryOutput* output,
                           std::string* path) {
  path->clear();
  const int32_t made = folder.empty() ? winerr::kSuccess : CreateOutputFolder(folder);
  if (made != 0) return made;
  if (record.isFolder) {
    const int32_t rc = CreateUniqueFolder(folder, name, path);
    if (rc == 0) output->folder = *path;
    return rc;
  }
  const int32_t rc = CreateUniqueFile(folder, name, file, path);
  if (rc == 0) output->file = file;
  return rc;
}

void SettleRecoveryFile(OutputFile* file, const FoundFileRecord& record, bool failed,
                        bool reported) {
  const bool nothingArrived = file->bytesWritten() == 0;
  // An empty record's file is whole when empty: only a stop before its report takes it back.
  const bool failedWithBytesToGive = failed && record.size > 0;
  if (file->WriteFailed() || (nothingArrived && (!reported || failedWithBytesToGive)))
    file->Discard();
  else
    file->Close();
}

int32_t RecoverIntoNewOutput(IFileRecoveryParse* engine, const FoundFileRecord& record,
                             const std::string& folder, std::string_view name, uint32_t depth,
                             std::string* path) {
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
