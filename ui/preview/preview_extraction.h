#pragma once
// The extraction of a found file for its preview, without its window: the work of the
// preview-extraction dialog's worker.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/core/engine_interface.h"
#include "ui/preview/preview_data.h"

// What a preview needs of the program around it.
struct PreviewEnvironment {
  // The engine of the source whose key a found file carries; null when none.
  std::function<IFileRecoveryParse*(uint16_t driveLetter)> findEngine;
  // The folder of the companions (converters and players), with a trailing "/".
  std::string programFolder;
};

// The kind flags of a name by its extension (the audio, video and preview-document lists).
void SetPreviewKind(const std::string& name, PreviewData* data);

// Fills data for the record: the record copied, the kind flags and the converter set, the
// media players ended (a media file is about to be overwritten), the previous extracted file
// deleted, then the engine's Preview into a ScanLog file or the raw buffer. Returns the
// engine's result (CancelCode when the callback stopped it), or kFileNotFound when no engine
// holds the record's source (data then holds no file and no bytes).
int32_t ExtractPreview(const FoundFileRecord& record, const PreviewEnvironment& environment,
                       PreviewData* data, PreviewProgressCallback callback, void* context);

// Runs the document converter of an extracted document (the companions included) and keeps its
// result and text in data, the converter then gone; nothing for anything else. Blocks for as
// long as the converter runs (at most its time limit): the extraction's worker calls it.
void ConvertPreviewDocument(PreviewData* data);
