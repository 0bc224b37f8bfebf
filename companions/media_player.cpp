// The media players of the preview: "Player" (video) and "Player1" (audio). Each runs mpv as
// its child and ends it when it ends itself (SIGTERM, SIGINT, SIGHUP). Once mpv has opened its
// audio or video output the player prints "Playing <name>: 0%"; the '%' tells the program that
// playback started. Without it, mpv's error lines are printed instead.
//
//   Player [-aspect W:H] [-vo X] [-lavdopts threads=N] [-geometry X:Y] [-x W] [-y H] <media>
//   Player1 <media>
// The media path is always the last argument and is handed to mpv after "--". A path of our own
// descriptors ("/proc/self/fd/N": the program hands the media on by descriptor) is handed on to
// mpv as its descriptor 3.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/child_process.h"

#ifndef CORV_PLAYER_AUDIO
#define CORV_PLAYER_AUDIO 0
#endif

namespace {

volatile sig_atomic_t g_stopSignal = 0;

void OnStop(int sig) { g_stopSignal = sig; }

const char* const kMpvPaths[] = {"/usr/bin/mpv", "/usr/local/bin/mpv"};

std::string FindMpv() {
  for (const char* path : kMpvPaths) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

// Outputs are tried in order; the null ones keep a machine without a display or sound device
// playing (and reporting) instead of failing.
void AddOutputs(std::vector<std::string>& args) {
  args.push_back("--ao=pipewire,pulse,alsa,null");
  args.push_back("--vo=gpu,x11,null");
}

bool IsNumber(const std::string& s) {
  return !s.empty() && s.size() < 8 && s.find_first_not_of("0123456789") == std::string::npos;
}

bool IsAspect(const std::string& s) {
  const size_t colon = s.find(':');
  return colon != std::string::npos && IsNumber(s.substr(0, colon)) && IsNumber(s.substr(colon + 1));
}

constexpr char kOwnDescriptors[] = "/proc/self/fd/";

// The descriptor a "/proc/self/fd/N" path names, else -1.
int HandedDescriptor(const std::string& media) {
  const std::string prefix = kOwnDescriptors;
  if (media.compare(0, prefix.size(), prefix) != 0 || !IsNumber(media.substr(prefix.size()))) return -1;
  return std::stoi(media.substr(prefix.size()));
}

// The video player's window options, as the program passes them; anything malformed is left out.
bool AddVideoOptions(int argc, char** argv, std::vector<std::string>& args) {
  std::string x, y, width, height;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i], value = argv[i + 1];
    if (option == "-aspect" && IsAspect(value)) {
      args.push_back("--video-aspect-override=" + value);
    } else if (option == "-lavdopts" && value.rfind("threads=", 0) == 0 && IsNumber(value.substr(8))) {
      args.push_back("--vd-lavc-threads=" + value.substr(8));
    } else if (option == "-geometry" && IsAspect(value)) {
      x = value.substr(0, value.find(':'));
      y = value.substr(value.find(':') + 1);
    } else if (option == "-x" && IsNumber(value)) {
      width = value;
    } else if (option == "-y" && IsNumber(value)) {
      height = value;
    } else if (option != "-vo") {
      return false;  // not one of ours
    }
  }
  std::string geometry;
  if (!width.empty() && !height.empty()) geometry = width + "x" + height;
  if (!x.empty()) geometry += "+" + x + "+" + y;
  if (!geometry.empty()) args.push_back("--geometry=" + geometry);
  return true;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Print(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// mpv's own report lines that say an output is open.
bool PlaybackStarted(const std::string& text) {
  return text.find("AO: [") != std::string::npos || text.find("VO: [") != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
  const bool audio = CORV_PLAYER_AUDIO != 0;
  // Even argument counts for the video player's option pairs, then the media path.
  if (argc < 2 || (!audio && argc % 2 != 0) || (audio && argc != 2) || argv[argc - 1][0] == '\0') {
    std::fprintf(stderr, "usage: %s [options] <media>\n", audio ? "Player1" : "Player");
    return 1;
  }
  const std::string media = argv[argc - 1];
  const std::string mpv = FindMpv();
  if (mpv.empty()) {
    Print("mpv is not installed\n");
    return 2;
  }
  // The program may close its end of our output once it saw the '%'; we play on regardless.
  ::signal(SIGPIPE, SIG_IGN);
  struct sigaction stop {};
  stop.sa_handler = OnStop;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &stop, nullptr);

  std::vector<std::string> args{mpv, "--no-config", "--msg-level=all=error,cplayer=info",
                                "--keep-open=no", "--title=" + BaseName(media)};
  AddOutputs(args);
  if (audio) {
    args.push_back("--force-window=yes");
    args.push_back("--geometry=420x120");
  } else if (!AddVideoOptions(argc - 1, argv, args)) {
    std::fprintf(stderr, "Player: unknown option\n");
    return 1;
  }
  args.push_back("--");
  ChildProcessOptions options;
  if (const int handed = HandedDescriptor(media); handed > STDERR_FILENO) {
    options.handOn = {handed};
    args.push_back(kOwnDescriptors + std::to_string(STDERR_FILENO + 1));
  } else {
    args.push_back(media);
  }
  options.argv = args;
  options.errorIntoOutput = true;
  options.ownProcessGroup = false;  // a signal to our group reaches mpv too
  ChildProcess child;
  if (child.Start(options) != 0) {
    Print("mpv could not be started\n");
    return 2;
  }
  bool started = false;
  std::string pending, errors;
  ChildChunk chunk;
  while (g_stopSignal == 0) {
    const ChildReadStatus status = child.ReadChunk(chunk, 100);
    if (status == ChildReadStatus::Closed) break;
    if (status != ChildReadStatus::Data || started) continue;
    pending += chunk.bytes;
    if (PlaybackStarted(pending)) {
      started = true;
      Print("Playing " + BaseName(media) + ": 0%\n");
    } else if (pending.size() > 65536) {
      pending.erase(0, pending.size() - 4096);
    }
  }
  if (g_stopSignal != 0) {
    child.Kill();
    return 0;
  }
  const int code = child.Wait();
  if (!started) {
    for (char& c : pending) {
      if (c == '%') c = ' ';  // mpv's own text never reads as our success sign
    }
    Print(pending);
  } else {
    Print("Playing " + BaseName(media) + ": 100%\n");
  }
  return code;
}
