/*
 * Extracts one found file for preview, either to a path in the scan-log folder or into the
 * caller's buffer. NtfsPreviewTarget decides which from the extension alone, and an empty path
 * selects the buffer. PreviewNtfsItem gets a plan from the source, then streams it through a
 * lambda that stores each block and reports progress; a nonzero code from one step skips the steps
 * after it.
 */
#include "engine/ntfs/ntfs_file_recovery.h"

#include <algorithm>
#include <cstring>

#include "engine/store/extension_lists.h"
#include "platform/data_folder.h"
#include "platform/output_file.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

std::string NtfsPreviewTarget(const std::string& name) {
  const std::string ext = LowerExtension(name);
  if (ext.empty()) return std::string();
  const std::string folder = GetScanLogFolder();
  std::string target;
  // The tests are independent, so a later match replaces an earlier one: an extension in both the
  // document and picture lists ends up as tmp.jpg.
  if (ExtensionInList(PREVIEW_DOCUMENT_MASK, ext)) target = JoinPath(folder, MakeSafeFileName(name));
  if (ExtensionInList(AUDIO_MASK, ext) || ExtensionInList(VIDEO_MASK, ext))
    target = JoinPath(folder, "tmp.avi");
  if (ExtensionInList(PICTURE_MASK, ext)) target = JoinPath(folder, "tmp.jpg");
  return target;
}

int32_t PreviewNtfsItem(RecoverySource* source, const FoundFileRecord* record,
                        std::string* extractedPath, uint8_t* buffer, uint32_t* length,
                        PreviewProgressCallback callback, void* context) {
  int32_t rc = winerr::kSuccess;
  uint32_t copied = 0;
  const uint32_t capacity = length ? *length : 0;
  if (extractedPath) extractedPath->clear();
  if (source == nullptr || record == nullptr || record->isFolder) rc = winerr::kInvalidParameter;
  RecoveryPlan plan;
  if (rc == 0) rc = source->PlanRecovery(*record, &plan);
  const std::string target = rc == 0 ? NtfsPreviewTarget(RecordName(*record)) : std::string();
  // A buffer preview stops at the capacity: a 10,000-byte plan with a 4,096-byte buffer streams
  // 4,096 bytes. A file preview takes the whole plan.
  const uint64_t total = target.empty() ? std::min<uint64_t>(plan.length(), capacity) : plan.length();
  const auto progress = [&](uint64_t done) {
    return callback ? callback(context, static_cast<int32_t>(done * 100 / total), 0) : 0;
  };
  if (rc == 0 && !target.empty()) {
    OutputFile file;
    rc = CreateScanLogFolder();
    if (rc == 0) {
      DeleteOutputFile(target);
      rc = file.Open(target, OutputFile::Mode::kReplace);
    }
    if (rc == 0) {
      rc = StreamRecoveryPlan(source, plan, total, [&](const uint8_t* data, size_t n, uint64_t done) {
        const int32_t written = file.Write(data, n);
        return written != 0 ? written : progress(done);
      });
      // The file is closed after a failed stream too, but the close result counts only when
      // streaming succeeded, so the first error is the one returned.
      const int32_t closed = file.Close();
      if (rc == 0) rc = closed;
    }
    if (rc == 0) {
      if (extractedPath) *extractedPath = target;
    } else {
      DeleteOutputFile(target);
    }
  } else if (rc == 0) {
    if (buffer == nullptr && capacity > 0) {
      rc = winerr::kInvalidParameter;
    } else {
      rc = StreamRecoveryPlan(source, plan, total, [&](const uint8_t* data, size_t n, uint64_t done) {
        std::memcpy(buffer + copied, data, n);
        copied += static_cast<uint32_t>(n);
        return progress(done);
      });
    }
  }
  if (callback && rc > 0) callback(context, 100, rc);
  // After a failure partway this is the number of bytes already in the buffer; for a preview
  // extracted to a path it is 0.
  if (length) *length = copied;
  return rc;
}
