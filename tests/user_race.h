#pragma once
// The user who keeps changing a folder while root works in it, and the folder of root's that
// the user wants root to write into: for the tests of every place where root makes, writes,
// renames or deletes in a folder another user can change.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uid_t kRacingUser = 65534;  // nobody

// Gives a path itself (never what a link leads to) to the racing user.
void GiveToRacingUser(const std::string& path);

// A child process that drops to the racing user and takes `step` over and over until stopped.
// The step runs in a forked copy of a threaded process: system calls on names made beforehand
// only, no allocation.
class UserRacer {
 public:
  explicit UserRacer(std::function<void()> step);
  ~UserRacer();  // stops the child
  UserRacer(const UserRacer&) = delete;
  UserRacer& operator=(const UserRacer&) = delete;
  // Waits (bounded) until the child runs as that user and has taken its first step.
  bool WaitUntilRacing();
  uint64_t Steps() const;
  // Stops the child and waits for its end; the steps it took.
  uint64_t Stop();

 private:
  struct Shared {
    std::atomic<uint64_t> steps;
    std::atomic<int> stop;
  };
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
  int ready_ = -1;  // read end: one byte once the child races, end of file when it failed
};

// Runs `work` (one of root's operations) at least `minRounds` times and on until the racer has
// taken `minSteps` more steps meanwhile (at most `maxRounds` times): the race is really run.
void RaceRounds(UserRacer& racer, int minRounds, uint64_t minSteps, int maxRounds,
                const std::function<void()>& work);

// A folder of root's, outside every folder of ours, holding files of known content, watched
// through inotify from its making on.
class VictimFolder {
 public:
  VictimFolder(const std::string& path, const std::vector<std::string>& names);
  ~VictimFolder();
  VictimFolder(const VictimFolder&) = delete;
  VictimFolder& operator=(const VictimFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  // "" when nothing was made, written, renamed or deleted in it and its files keep their
  // content and owner; else what happened.
  std::string Changes() const;

 private:
  std::string path_;
  std::vector<std::string> names_;
  int inotify_ = -1;
};
