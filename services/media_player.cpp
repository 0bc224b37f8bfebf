#include "services/media_player.h"

#include <cstring>

#include "platform/child_process.h"

namespace {

// mpv plays untrusted media, but its video drivers need address space and a long film needs CPU
// time: only the size of what it could write is bounded.
ResourceLimits PlayerLimits() {
  ResourceLimits limits;
  limits.fileSizeBytes = UntrustedInputLimits().fileSizeBytes;
  return limits;
}

}  // namespace

std::vector<std::string> VideoPlayerArguments(const std::string& programFolder, const std::string& mediaPath) {
  return {programFolder + "Player", "-aspect", "16:9", "-vo", "direct3d", "-lavdopts", "threads=4",
          "-geometry", "845:260", "-x", "326", "-y", "189", mediaPath};
}

MediaPlayerWatch RunVideoPlayer(const std::string& programFolder, const std::string& mediaPath,
                                int watchSeconds) {
  MediaPlayerWatch watch;
  if (programFolder.empty() || mediaPath.empty()) return watch;
  ChildProcessOptions options;
  options.argv = VideoPlayerArguments(programFolder, mediaPath);
  options.errorIntoOutput = true;
  options.wallClockSeconds = watchSeconds;  // ends a player that stays silent
  options.trustedProgramOnly = true;
  options.limits = PlayerLimits();
  ChildProcess player;
  if (player.Start(options) != 0) return watch;
  watch.started = true;
  ChildChunk chunk;
  while (player.ReadChunk(chunk, 200) != ChildReadStatus::Closed) {
    // Bytes after a NUL are ignored, as the player's text ends there.
    if (std::memchr(chunk.bytes.c_str(), '%', std::strlen(chunk.bytes.c_str())) != nullptr) {
      watch.sawProgress = true;
      player.Detach();
      return watch;
    }
  }
  player.Kill();
  return watch;
}

bool StartAudioPlayer(const std::string& programFolder, const std::string& mediaPath) {
  if (programFolder.empty() || mediaPath.empty()) return false;
  ChildProcessOptions options;
  options.argv = {programFolder + "Player1", mediaPath};
  options.captureOutput = false;
  options.captureError = false;
  options.trustedProgramOnly = true;
  options.limits = PlayerLimits();
  ChildProcess player;
  if (player.Start(options) != 0) return false;
  player.Detach();
  return true;
}

void EndMediaPlayers(const std::string& programFolder) {
  if (programFolder.empty()) return;
  KillProcessByName(programFolder, "Player");
  KillProcessByName(programFolder, "Player1");
}
