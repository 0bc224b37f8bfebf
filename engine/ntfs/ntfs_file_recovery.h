#pragma once
// Recovery and preview of found NTFS files, shared by the NTFS engines: the data is read from
// the file's MFT record again (a resident value, or the clusters of its $DATA runs, holes as
// zeros), after checking that the record still describes the file that was found.
#include <cstdint>
#include <string>

#include "engine/core/file_recovery_parse.h"
#include "engine/ntfs/ntfs_volume.h"

// What recovery needs from an NTFS engine.
class NtfsRecoverySource {
 public:
  virtual ~NtfsRecoverySource() = default;
  // Reads the found file's record again and gathers its data. Fails (kFileNotFound) when the
  // record now holds something else: a reused record is never recovered as the old file.
  virtual int32_t LoadFoundFile(const FoundFileRecord& record, NtfsFileInfo* info) = 0;
  // `length` bytes of the file's non-resident data from `offset`; holes read as zeros.
  virtual int32_t ReadFileData(const FoundFileRecord& record, const NtfsFileInfo& info,
                               uint64_t offset, uint8_t* buffer, size_t length) = 0;
  virtual int32_t ListFolder(const FoundFileRecord* folder, uint32_t depth, RecordList* out) = 0;
};

constexpr size_t kNtfsCopyPieceBytes = 65536;

// Writes a file to `destination` (its folder created when missing), or a folder with its whole
// subtree into the folder `destination`. Names from the disk become safe names inside their
// folder, and children with the same name get unique names. Each file is reported once through
// the callback with percent 100 and its result; pieces before that report less than 100.
int32_t RecoverNtfsItem(NtfsRecoverySource* source, const FoundFileRecord* record,
                        const std::string& destination, uint32_t separatorCount,
                        RecoverProgressCallback callback, void* context);

// Extracts a file for preview: documents into the scan-log folder under their own (safe) name,
// audio and video into "tmp.avi", pictures into "tmp.jpg", anything else into the buffer (at
// most *length bytes; *length becomes the bytes placed there).
int32_t PreviewNtfsItem(NtfsRecoverySource* source, const FoundFileRecord* record,
                        std::string* extractedPath, uint8_t* buffer, uint32_t* length,
                        PreviewProgressCallback callback, void* context);

// The path a preview of this name is extracted to, or empty for the caller's buffer.
std::string NtfsPreviewTarget(const std::string& name);
