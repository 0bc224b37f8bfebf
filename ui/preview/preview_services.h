#pragma once
// The preview's road to the services it uses beside the engine: the document converters and
// the media players of the program folder. Everything of those services that the preview
// calls goes through this file.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/documents/document_view.h"

// The converter of a document by its lower-case extension; null when no converter reads it.
// Its companions come from programFolder, its pictures go into ScanLog.
std::unique_ptr<IDocumentView> MakePreviewDocumentView(std::string_view lowerExtension,
                                                       const std::string& programFolder);

// Ends every running "Player", then every "Player1", of the program folder: on the first call,
// and afterwards when a player was started since the last call.
void EndPreviewMediaPlayers(const std::string& programFolder);

// Starts "Player1" with the file; false when it could not be started.
bool StartPreviewAudioPlayer(const std::string& programFolder, const std::string& mediaPath);

struct VideoPlayerOutcome {
  bool started = false;      // the player ran at all
  bool sawProgress = false;  // a '%' came in its output: it plays
};
// Starts "Player" with its command line and watches its output until a '%', its end, or
// watchSeconds (a silent player is then ended). Blocks.
VideoPlayerOutcome WatchPreviewVideoPlayer(const std::string& programFolder,
                                           const std::string& mediaPath, int watchSeconds);
