#pragma once
// The user who keeps changing a folder while root works in it, and the folder of root's that
// the user wants root to write into: for the tests of every place where root makes, writes,
// renames or deletes in a folder another user can change, and of what another user is told.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

constexpr uid_t kRacingUser = 65534;  // nobody
constexpr uid_t kUserWithoutAccount = 4242;  // no entry in the user database; its group 4242

// Gives a path itself (never what a link leads to) to the racing user.
void GiveToRacingUser(const std::string& path);

// A child process (run as root) that becomes `user` (its group of the same number, no others)
// and ends with what `body` returns, 2 when it could not become that user; it dies with this
// process. The body runs in a forked copy of a possibly threaded process: system calls on
// names made beforehand, no allocation. -1 when no child could be made.
pid_t ForkAsUser(uid_t user, const std::function<int()>& body);
// Waits for the child's end: its exit status, -1 when it ended otherwise.
int WaitForChild(pid_t child);

// A child process that drops to the racing user and takes `step` over and over until stopped
// (or paused). The step runs as ForkAsUser's body does; it may end the child with _exit(n)
// when a step fails, which EndedWell then tells.
class UserRacer {
 public:
  explicit UserRacer(std::function<void()> step);
  ~UserRacer();  // stops the child
  UserRacer(const UserRacer&) = delete;
  UserRacer& operator=(const UserRacer&) = delete;
  // Waits (bounded) until the child runs as that user and has taken its first step.
  bool WaitUntilRacing();
  // Waits (bounded) until the child has ended the step under way and takes no more until
  // Resume (at once when paused already; first until it races when it did not yet); false
  // when the child has ended.
  bool Pause();
  void Resume();
  uint64_t Steps() const;
  // Stops the child and waits for its end; the steps it took.
  uint64_t Stop();
  // After Stop: whether the child ended of itself with status 0 (every step went through).
  bool EndedWell() const { return status_ == 0; }

 private:
  enum Mode : int { kRace, kPause, kStop };
  // One byte from the child within the bound; false on its end or the bound.
  bool ReceiveByte();
  // Unmaps the shared memory and closes the descriptor (a throwing constructor too).
  void Release();
  struct Shared {
    std::atomic<uint64_t> steps;
    std::atomic<int> mode;
  };
  Shared* shared_ = nullptr;
  pid_t pid_ = -1;
  int status_ = -1;
  // To the child: one byte from it once it races and each time it pauses (end of file once it
  // has ended); one byte to it lets a paused child go on, the end of sending ends it.
  int child_ = -1;
  bool racing_ = false;  // the byte that the first step was taken has come
};

// Runs `work` (one of root's operations) at least `minRounds` times and on until the racer has
// taken `minSteps` more steps meanwhile (at most `maxRounds` times): the race is really run.
void RaceRounds(UserRacer& racer, int minRounds, uint64_t minSteps, int maxRounds,
                const std::function<void()>& work);

// One round of a chosen folder that the racing user swaps for a link: `folder` (parent/t<round>)
// and beside it `link` (parent/l<round>) to `linkTarget`, both the user's.
struct FolderAndLink {
  std::string folder;
  std::string link;
};
FolderAndLink MakeFolderAndLink(const std::string& parent, int round, const std::string& linkTarget);
// Runs `work` while the racing user keeps exchanging the folder and the link, then puts the
// folder back in its place; false when the user did not race, a swap failed or the folder could
// not be put back (`work` is not run when the user never raced).
bool WhileSwappedWithLink(const FolderAndLink& pair, const std::function<void()>& work);
// Puts `folder` back where the user left the link in its place; false when that failed.
bool PutFolderBack(const std::string& folder, const std::string& link);

// A folder of root's (or of `owner`, 0700), outside every folder of ours, holding files of known
// content, watched through inotify from its making on.
class VictimFolder {
 public:
  VictimFolder(const std::string& path, const std::vector<std::string>& names, uid_t owner = 0);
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
  uid_t owner_ = 0;
  int inotify_ = -1;
};

// While alive, the calling thread (and the threads it starts meanwhile) sees a user database of
// its own: the system's /etc/passwd and /etc/group with `passwd` and `group` lines added, made in
// `folder` and bind-mounted over them in a mount namespace of the thread's own. ok() is false
// when that could not be made (no root rights, no namespaces).
class ScopedUserDatabase {
 public:
  ScopedUserDatabase(const std::string& folder, const std::string& passwd, const std::string& group);
  ~ScopedUserDatabase();
  ScopedUserDatabase(const ScopedUserDatabase&) = delete;
  ScopedUserDatabase& operator=(const ScopedUserDatabase&) = delete;
  bool ok() const { return ok_; }

 private:
  int saved_ = -1;  // the thread's mount namespace before
  bool ok_ = false;
};

// Two accounts of a user database of the test's own (see ScopedUserDatabase): A and B, A's own
// group listing B, B's own group listing A, and a group of A's alone.
constexpr uid_t kMemberA = 4320, kMemberB = 4321;
constexpr gid_t kGroupOfA = 4330, kGroupOfB = 4331, kGroupOfAAlone = 4332;
class TwoMembers {
 public:
  explicit TwoMembers(const std::string& folder);
  bool ok() const { return accounts_.ok(); }
  // Folders of root's made in `parent` that B may change though A is in their group, each
  // holding B's link "blink" to `target`: one of A's own group, one of A's group alone with an
  // ACL entry for B, one with an ACL entry for B's group. The links.
  std::vector<std::string> LinksOfB(const std::string& parent, const std::string& target) const;

 private:
  ScopedUserDatabase accounts_;
};
