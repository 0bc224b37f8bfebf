#include "services/media_player.h"

#include <cstring>

#include "platform/child_process.h"
#include "platform/handed_file.h"
#include "platform/win_error.h"

namespace {

// mpv plays untrusted media, but its video drivers need address space and a long film needs CPU
// time: only the size of what it could write is bounded.
ResourceLimits PlayerLimits() {
  ResourceLimits limits;
  limits.fileSizeBytes = UntrustedInputLimits().fileSizeBytes;
  return limits;
}

// The players play for the person: as root they run as the desktop user (none: they do not
// start), and the extracted file, in a folder of root's, is handed to them by descriptor.
// False only when there is no desktop user to play as. A file that cannot be opened is named
// to the player as it stands, which then fails on it as on any file it cannot play.
bool HandToPlayer(const std::string& mediaPath, HandedFile& media) {
  return media.Prepare(mediaPath, ChildRunsAs::DesktopUser) != winerr::kNoSuchUser;
}

std::string PathForPlayer(const std::string& mediaPath, const HandedFile& media) {
  return media.ChildPath().empty() ? mediaPath : media.ChildPath();
}

ChildProcessOptions PlayerOptions(const HandedFile& media) {
  ChildProcessOptions options;
  options.trustedProgramOnly = true;
  options.limits = PlayerLimits();
  options.runsAs = ChildRunsAs::DesktopUser;
  options.handOn = media.Descriptors();
  return options;
}

}  // namespace

std::vector<std::string> VideoPlayerArguments(const std::string& programFolder, const std::string& mediaPath) {
  return {programFolder + "Player", "-aspect", "16:9", "-vo", "direct3d", "-lavdopts", "threads=4",
          "-geometry", "845:260", "-x", "326", "-y", "189", mediaPath};
}

MediaPlayerWatch RunVideoPlayer(const std::string& programFolder, const std::string& mediaPath,
                                int watchSeconds) {
  MediaPlayerWatch watch;
  HandedFile media;
  if (programFolder.empty() || mediaPath.empty() || !HandToPlayer(mediaPath, media)) return watch;
  ChildProcessOptions options = PlayerOptions(media);
  options.argv = VideoPlayerArguments(programFolder, PathForPlayer(mediaPath, media));
  options.errorIntoOutput = true;
  options.wallClockSeconds = watchSeconds;  // ends a player that stays silent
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
  HandedFile media;
  if (programFolder.empty() || mediaPath.empty() || !HandToPlayer(mediaPath, media)) return false;
  ChildProcessOptions options = PlayerOptions(media);
  options.argv = {programFolder + "Player1", PathForPlayer(mediaPath, media)};
  options.captureOutput = false;
  options.captureError = false;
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
