#pragma once
// One instance of the program per machine. The first start holds an flock on a file in the
// system's lock folder (the kernel lets go of it when the process ends, however it ends) and
// listens on a local socket in the user's runtime folder; a second start asks it there to show
// its window.
#include <QLocalServer>
#include <QObject>
#include <functional>
#include <memory>
#include <string>

struct InstancePlaces {
  std::string lockPath;    // empty: no guard (no other instance is assumed)
  std::string serverPath;  // empty: a second start cannot ask the first one
};

// /run/lock/<name>.lock (one per machine; the user's runtime folder where /run/lock is
// missing) and <runtime folder>/<name>.sock (per user and private, so only the same user's
// first instance answers).
InstancePlaces DefaultInstancePlaces();

enum class InstanceRole {
  kFirst,         // this process runs the program
  kRaisedOther,   // the first instance has shown its window: exit 0
  kOtherRunning,  // another instance runs but did not show a window (still starting, or
                  // another user's): show the "is running" box, then exit 0
};

class CSingleInstance : public QObject {
  Q_OBJECT
 public:
  static constexpr int kAskTimeoutMs = 3000;

  explicit CSingleInstance(InstancePlaces places = DefaultInstancePlaces(),
                           QObject* parent = nullptr);
  ~CSingleInstance() override;

  // Takes the lock; when another instance holds it, asks that one to show its window.
  InstanceRole Claim();
  bool HoldsLock() const { return lockFd_ >= 0; }

  // The first instance's answer to a second start: show the main window and return true, or
  // false while there is none yet. Until it is set, every request is answered "not yet".
  void SetRaiseHandler(std::function<bool()> raise) { raise_ = std::move(raise); }

 private:
  enum class LockState { kTaken, kHeldElsewhere, kUnavailable };
  LockState TakeLock();
  void Listen();
  bool AskFirstToRaise() const;
  void OnConnection();

  InstancePlaces places_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<bool()> raise_;
};
