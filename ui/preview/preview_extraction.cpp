/*
 * Sorts a found file by its extension, has its engine extract it and turns a document into what
 * the preview can show. ExtractPreview must run before ConvertPreviewDocument, because it creates
 * the converter and obtains the path that the conversion needs. The same PreviewData may be filled
 * again for another record, so the results of the previous one are reset first.
 */
#include "ui/preview/preview_extraction.h"

#include "engine/store/extension_lists.h"
#include "platform/win_error.h"

void SetPreviewKind(const std::string& name, PreviewData* data) {
  const std::string extension = LowerExtension(name);
  data->isMedia = data->isAudio = data->isDocument = data->isPdf = false;
  if (ExtensionInList(AUDIO_MASK, extension)) {
    data->isAudio = true;
    data->isMedia = true;
  } else if (ExtensionInList(VIDEO_MASK, extension)) {
    data->isMedia = true;
  } else if (ExtensionInList(PREVIEW_DOCUMENT_MASK, extension)) {
    data->isDocument = true;
    data->isPdf = extension == "pdf";
  }
}

int32_t ExtractPreview(const FoundFileRecord& record, const PreviewEnvironment& environment,
                       PreviewData* data, PreviewProgressCallback callback, void* context) {
  data->currentRecord = record;
  IFileRecoveryParse* engine = environment.findEngine ? environment.findEngine(record.driveLetter) : nullptr;
  // Passed to the engine as the room in rawBuffer, which is 0 when the buffer could not be mapped.
  data->rawLength = data->rawCapacity;
  data->documentView.reset();
  data->conversion.reset();
  data->documentText.clear();
  const std::string name = RecordName(record);
  SetPreviewKind(name, data);
  // A player still holding the last media file would play what is written over it. Ending
  // waits for the players to go, so no further pause is needed.
  EndPreviewMediaPlayers(environment.programFolder);
  if (data->isDocument) {
    data->documentView = MakePreviewDocumentView(LowerExtension(name), environment.programFolder);
  }
  // This also removes a media file, which the destructor of PreviewData leaves in place, so the
  // players have to be ended before it.
  if (!data->tempPath.empty()) DeleteScanLogFile(data->tempPath);
  data->tempPath.clear();
  if (!engine) {
    data->rawLength = 0;
    return winerr::kFileNotFound;
  }
  return engine->Preview(&data->currentRecord, &data->tempPath, data->rawBuffer.get(),
                         &data->rawLength, callback, context);
}

void ConvertPreviewDocument(PreviewData* data) {
  // With no converter or no extracted file, conversion keeps no value, which readers can tell from
  // a result of 0.
  if (!data->documentView || data->tempPath.empty()) return;
  data->conversion = data->documentView->Convert(data->tempPath, data->documentText);
  data->documentView.reset();
}
