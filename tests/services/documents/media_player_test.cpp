// The media players: our companions over mpv with a real video and a real sound made by
// ffmpeg, and the watch of the video player with stand-ins that print nothing or never end.
#include "services/media_player.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/child_process.h"
#include "services_docs_support.h"
#include "test_account.h"

namespace fs = std::filesystem;

namespace {

// Whether one of the process's open files is the one at `path` (the players get theirs by
// descriptor).
bool HoldsOpen(const fs::path& process, const std::string& path) {
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator(process / "fd", ec)) {
    if (fs::read_symlink(fd.path(), ec) == path) return true;
  }
  return false;
}

// Processes whose command line holds the text or that hold the file of that path open (our
// media path is unique to the test).
std::vector<pid_t> ProcessesMentioning(const std::string& text) {
  std::vector<pid_t> pids;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == ::getpid()) continue;
    std::string cmdline = ReadWholeFile(e.path().string() + "/cmdline");
    for (char& c : cmdline) c = c == '\0' ? ' ' : c;
    if (cmdline.find(text) != std::string::npos || HoldsOpen(e.path(), text)) pids.push_back(std::stoi(name));
  }
  return pids;
}

// Waits for each such process's end on a pidfd (which reports it as it happens).
bool GoneWithin(const std::string& text, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (const pid_t pid : ProcessesMentioning(text)) {
    const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // already gone
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ended{fd, POLLIN, 0};
    poll(&ended, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
    close(fd);
  }
  return ProcessesMentioning(text).empty();
}

// Nothing tells of a program starting another: /proc is read again (every 10 ms) until the
// count is there.
bool CountWithin(const std::string& text, size_t count, int ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (ProcessesMentioning(text).size() != count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// As root the players run as the desktop user: one made for the test, for whom the test's
// folder is open to search, as an installed program folder is.
class MediaPlayers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() == 0 && !account.made()) GTEST_SKIP() << "no test account could be made";
    ::chmod(dir.path().c_str(), 0711);
  }
  std::string MakeMedia(const std::string& name, const std::vector<std::string>& input) {
    std::vector<std::string> argv{"ffmpeg", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), input.begin(), input.end());
    argv.push_back(dir / name);
    EXPECT_TRUE(RunTool(argv));
    return dir / name;
  }
  std::string StandInFolder() const { return dir.Subfolder("stand in"); }
  // A program folder of this test's own with copies of the players, so that ending them here
  // touches no other test's.
  std::string OwnProgramFolder() const {
    const std::string folder = dir.Subfolder("program folder");
    for (const char* name : {"Player", "Player1"}) {
      if (!fs::exists(folder + name)) fs::copy_file(BuiltProgramFolder() + name, folder + name);
    }
    return folder;
  }
  TempFolder dir;
  TestAccount account{dir / "home"};
  ScopedDesktopUser desktop{account.uid()};
};

}  // namespace

TEST_F(MediaPlayers, VideoPlayerShowsProgressAndEndsItsMpvWhenEnded) {
  const std::string video = MakeMedia("long video.avi", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=10", "-t", "30",
                                                         "-c:v", "mpeg4"});
  const std::string programFolder = OwnProgramFolder();
  const MediaPlayerWatch watch = RunVideoPlayer(programFolder, video, 20);
  EXPECT_TRUE(watch.started);
  EXPECT_TRUE(watch.sawProgress);
  // The player plays on after the watch; ending it by its program-folder file ends mpv too.
  EXPECT_EQ(ProcessesMentioning(video).size(), 2u);
  EndMediaPlayers(programFolder);
  EXPECT_TRUE(GoneWithin(video, 3000));
}

TEST_F(MediaPlayers, AudioPlayerPlaysAndReportsFailure) {
  const std::string sound = MakeMedia("a.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=1"});
  // A copy of its own: previews running in parallel end the build folder's players.
  const std::string programFolder = OwnProgramFolder();
  for (const auto& [media, progress] : {std::pair{sound, true}, std::pair{dir / "missing.mp3", false}}) {
    ChildProcessOptions o;
    o.argv = {programFolder + "Player1", media};
    o.wallClockSeconds = 20;
    const ChildRunResult r = RunChildToEnd(o, 1 << 20);
    EXPECT_EQ(r.output.find('%') != std::string::npos, progress) << r.output;
    EXPECT_EQ(r.exitCode == 0, progress);
  }
  const std::string longSound = MakeMedia("long sound.wav", {"-f", "lavfi", "-i", "sine=frequency=440:duration=60"});
  EXPECT_TRUE(StartAudioPlayer(programFolder, longSound));
  EXPECT_FALSE(StartAudioPlayer("", longSound));
  EXPECT_TRUE(CountWithin(longSound, 2, 30000));  // Player1 and its mpv
  EndMediaPlayers(programFolder);
  EXPECT_TRUE(GoneWithin(longSound, 3000));
}

TEST_F(MediaPlayers, WatchWithoutProgress) {
  const std::string folder = StandInFolder();
  // A real player on a file that is no video prints no '%'.
  WriteFile(dir / "noise.avi", std::string(4096, 'x'));
  MediaPlayerWatch watch = RunVideoPlayer(BuiltProgramFolder(), dir / "noise.avi", 20);
  EXPECT_TRUE(watch.started);
  EXPECT_FALSE(watch.sawProgress);

  WriteScript(folder + "Player", "exit 0");  // prints nothing
  watch = RunVideoPlayer(folder, dir / "x.avi", 20);
  EXPECT_TRUE(watch.started);
  EXPECT_FALSE(watch.sawProgress);

  WriteScript(folder + "Player", "echo starting; while :; do sleep 1; done");  // never ends, never plays
  const auto start = std::chrono::steady_clock::now();
  watch = RunVideoPlayer(folder, dir / "silent.avi", 2);
  EXPECT_FALSE(watch.sawProgress);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  EXPECT_TRUE(GoneWithin(dir / "silent.avi", 2000));

  watch = RunVideoPlayer(dir / "nowhere/", dir / "x.avi", 2);  // no player at all: no message
  EXPECT_FALSE(watch.started);
}
