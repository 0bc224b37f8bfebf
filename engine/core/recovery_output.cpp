/*
 * Creates a record's output before recovery and decides afterwards whether its file stays; the two
 * steps share only the OutputFile, which the caller must keep alive between them because
 * output->file merely points to it.
 */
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
    // `output` is filled in only on success, so after an error it still holds what the caller
    // passed.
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
  // With no write failure, a reported 10-byte record that failed is discarded at 0 bytes written
  // but kept at 4; a write failure discards the file however much arrived.
  if (file->WriteFailed() || (nothingArrived && (!reported || failedWithBytesToGive)))
    file->Discard();
  else
    file->Close();
}
