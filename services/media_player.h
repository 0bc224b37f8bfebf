#pragma once
// The preview's media players, companions of the program folder: "Player" for video, watched
// through its output, and "Player1" for audio. Both end their mpv when they are ended. As root
// both run as the desktop user, with the media handed on by descriptor; with no desktop user
// neither starts.
#include <string>
#include <vector>

// The video player's command line: its options, then the media path as one argument.
std::vector<std::string> VideoPlayerArguments(const std::string& programFolder, const std::string& mediaPath);

struct MediaPlayerWatch {
  bool started = false;      // the player ran at all (no message is due when it did not)
  bool sawProgress = false;  // a '%' came: playback started
};

// Starts the video player and watches its output until a '%' appears, the player ends, or
// watchSeconds pass (a player that shows nothing for that long is ended). A player that shows
// the '%' plays on by itself. Blocks: run it on a thread of its own.
MediaPlayerWatch RunVideoPlayer(const std::string& programFolder, const std::string& mediaPath,
                                int watchSeconds = 20);

// Ends every running copy of the program folder's "Player", then of its "Player1" (before a
// new preview is extracted, and at exit), with their mpv.
void EndMediaPlayers(const std::string& programFolder);

// Starts the audio player with the media path; false when it could not be started.
bool StartAudioPlayer(const std::string& programFolder, const std::string& mediaPath);
