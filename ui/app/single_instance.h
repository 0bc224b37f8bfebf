#pragma once
// One instance of the program per machine. The first start holds an flock on a file in the
// system's lock folder (the kernel lets go of it when the process ends, however it ends) and
// listens on a local socket in the user's runtime folder; a second start asks it there to show
// its window. Every user can make and lock files in the shared lock folder, so root decides by
// a lock of its own in a folder only root can write; it holds the shared one besides when it
// can, so that other users' starts still see it run. Another user may also plant something
// else than a file under the shared name: a user's start therefore decides for its own user by
// a lock in its private runtime folder, and sees root's instance by root's lock, which the
// kernel shows held to everyone (/proc/locks) though only root may open it.
#include <QLocalServer>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

struct InstancePlaces {
  std::string lockPath;      // shared by every user; empty: no guard (no other instance is assumed)
  std::string rootLockPath;  // root's: in a folder that only root can write; empty: no guard for root
  std::string serverPath;    // empty: a second start cannot ask the first one
  std::string userLockPath;  // the user's own, in its private folder; empty: the shared one decides
};

// /run/lock/<name>.lock (one per machine; the user's runtime folder where /run/lock is
// missing), /run/<name>.lock (root's runtime folder where /run is missing),
// <runtime folder>/<name>.sock (per user and private, so only the same user's first instance
// answers) and <runtime folder>/<name>.lock.
InstancePlaces DefaultInstancePlaces();

enum class InstanceRole {
  kFirst,         // this process runs the program
  kRaisedOther,   // the first instance has shown its window: exit 0
  kOtherRunning,  // another instance runs but did not show a window (still starting, or
                  // another user's): show the "is running" box, then exit 0
  kFirstUnsure,   // this process runs the program, but whether another user's instance runs
                  // cannot be told (the shared lock's name holds no file it can use): say so
};

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAskTimeoutMs = 3000;

  explicit CSingleInstance(InstancePlaces places = DefaultInstancePlaces(),
                           QObject* parent = nullptr);
  ~CSingleInstance() override;

  // Takes the lock (root: its own, then the shared one when it is free; another user: its own,
  // then, unless root's is held, the shared one); when another instance holds it, asks that
  // one to show its window.
  InstanceRole Claim();
  // Whether this process holds the lock that decides for its user.
  bool HoldsLock() const { return lockFd_ >= 0; }
  // Whether it holds the one that every user's start looks at.
  bool HoldsSharedLock() const { return sharedFd_ >= 0; }

  // The first instance's answer to a second start: show the main window and return true, or
  // false while there is none yet. Until it is set, every request is answered "not yet".
  void SetRaiseHandler(std::function<bool()> raise) { raise_ = std::move(raise); }

 private:
  enum class LockState { kTaken, kHeldElsewhere, kUnavailable };
  // flock without waiting: the descriptor is kept in *held when taken, else closed.
  static LockState TakeLock(int fd, int* held);
  InstanceRole ClaimAsRoot();
  InstanceRole ClaimAsUser();
  // A second start of this user: the first one is asked to show its window.
  InstanceRole OtherOfThisUser() const;
  void Listen();
  bool AskFirstToRaise() const;
  void OnConnection();

  InstancePlaces places_;
  int lockFd_ = -1;
  int sharedFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<bool()> raise_;
};
