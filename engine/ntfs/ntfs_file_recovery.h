#pragma once
// Preview of found NTFS files, shared by the NTFS engines: the data is read from the file's
// MFT record again (a resident value, or the clusters of its $DATA runs, holes as zeros), after
// checking that the record still describes the file that was found. Recovery goes through the
// engines' recovery plans and the one recovery writer.
#include <cstdint>
#include <string>

#include "engine/core/recovery_writer.h"

// Extracts a file for preview: documents into the scan-log folder under their own (safe) name,
// audio and video into "tmp.avi", pictures into "tmp.jpg", anything else into the buffer (at
// most *length bytes; *length becomes the bytes placed there).
int32_t PreviewNtfsItem(RecoverySource* source, const FoundFileRecord* record,
                        std::string* extractedPath, uint8_t* buffer, uint32_t* length,
                        PreviewProgressCallback callback, void* context);

// The path a preview of this name is extracted to, or empty for the caller's buffer.
std::string NtfsPreviewTarget(const std::string& name);
