#include "ui/preview/preview_services.h"

#include <atomic>

#include "services/media_player.h"

namespace {

// Whether a player of ours may still run: the first preview ends any left from before, later
// ones only what a preview has started since (the scan of every process is then skipped).
std::atomic<bool> playersMayRun{true};

}  // namespace

std::unique_ptr<IDocumentView> MakePreviewDocumentView(std::string_view lowerExtension,
                                                       const std::string& programFolder) {
  DocumentViewSettings settings = DocumentViewSettings::Defaults();
  settings.programFolder = programFolder;
  return CreateDocumentView(lowerExtension, settings);
}

void EndPreviewMediaPlayers(const std::string& programFolder) {
  if (playersMayRun.exchange(false)) EndMediaPlayers(programFolder);
}

bool StartPreviewAudioPlayer(const std::string& programFolder, const std::string& mediaPath) {
  playersMayRun = true;
  return StartAudioPlayer(programFolder, mediaPath);
}

VideoPlayerOutcome WatchPreviewVideoPlayer(const std::string& programFolder,
                                           const std::string& mediaPath, int watchSeconds) {
  playersMayRun = true;
  const MediaPlayerWatch watch = RunVideoPlayer(programFolder, mediaPath, watchSeconds);
  return {watch.started, watch.sawProgress};
}
