#include "ui/preview/preview_services.h"

#include "services/media_player.h"

std::unique_ptr<IDocumentView> MakePreviewDocumentView(std::string_view lowerExtension,
                                                       const std::string& programFolder) {
  DocumentViewSettings settings = DocumentViewSettings::Defaults();
  settings.programFolder = programFolder;
  return CreateDocumentView(lowerExtension, settings);
}

void EndPreviewMediaPlayers(const std::string& programFolder) { EndMediaPlayers(programFolder); }

bool StartPreviewAudioPlayer(const std::string& programFolder, const std::string& mediaPath) {
  return StartAudioPlayer(programFolder, mediaPath);
}

VideoPlayerOutcome WatchPreviewVideoPlayer(const std::string& programFolder,
                                           const std::string& mediaPath, int watchSeconds) {
  const MediaPlayerWatch watch = RunVideoPlayer(programFolder, mediaPath, watchSeconds);
  return {watch.started, watch.sawProgress};
}
