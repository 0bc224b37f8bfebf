#include "ui/app/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QStandardPaths>
#include <algorithm>
#include <cerrno>

#include "platform/file_lock_probe.h"
#include "platform/root_owned_path.h"

namespace {
constexpr char kInstanceName[] = "Corvanta_File_Recovery_2013_For_Windows";
constexpr char kRaiseRequest[] = "raise\n";
constexpr char kRaised[] = "shown\n";
constexpr char kNotYet[] = "starting\n";

bool IsFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && path[0] == '/' && ::stat(path.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode);
}

// $XDG_RUNTIME_DIR when it is the user's own private folder, else a private folder that Qt
// makes for the user (a root start through pkexec has no runtime folder of its own).
std::string RuntimeFolder() {
  const std::string dir =
      QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation).toStdString();
  return IsFolder(dir) ? dir : std::string();
}

// Opens the lock file without ever following a link or writing to it: the folder is shared
// with every user, so the file may have been made by someone else (flock needs no write
// access). Made here, it is readable by all, so other users' starts can see it held.
int OpenLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd >= 0) ::fchmod(fd, 0644);
      else if (errno == EEXIST) continue;
    }
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    return fd;
  }
  return -1;
}

// Root's lock file, in a folder that root owns and nobody else can write: nobody else can have
// made it or put a link in its place, and as it is readable by root alone, nobody else can open
// it to hold a lock on it.
int OpenRootLockFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash + 1 == path.size()) return -1;
  const std::string folder = path.substr(0, std::max<size_t>(slash, 1));
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return -1;
  struct stat st {};
  int fd = -1;
  if (::fstat(dir, &st) == 0 && OnlyRootCanMakeIn(st)) {
    fd = ::openat(dir, path.c_str() + slash + 1,
                  O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  }
  ::close(dir);
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

// Whether root's instance runs: root's lock file, reached as root reaches it, is held. Seen
// without opening it, which only root may.
bool RootLockIsHeld(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash + 1 == path.size()) return false;
  const std::string folder = path.substr(0, std::max<size_t>(slash, 1));
  const int dir = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return false;
  struct stat st {};
  bool roots = ::fstat(dir, &st) == 0 && OnlyRootCanMakeIn(st);
  roots = roots && ::fstatat(dir, path.c_str() + slash + 1, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISREG(st.st_mode) && st.st_uid == 0;
  ::close(dir);
  return roots && SeeFileLock(st.st_dev, st.st_ino) == LockSight::kHeld;
}

// Whether something is under the name (that is no lock file then): planted, not just missing.
bool SomethingIsAt(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string PlaceIn(const std::string& folder, const char* suffix) {
  return folder.empty() ? std::string() : folder + "/" + kInstanceName + suffix;
}
}  // namespace

InstancePlaces DefaultInstancePlaces() {
  const std::string runtime = RuntimeFolder();
  InstancePlaces places;
  places.lockPath = PlaceIn(IsFolder("/run/lock") ? std::string("/run/lock") : runtime, ".lock");
  places.rootLockPath = PlaceIn(IsFolder("/run") ? std::string("/run") : runtime, ".lock");
  places.serverPath = PlaceIn(runtime, ".sock");
  places.userLockPath = PlaceIn(runtime, ".lock");
  return places;
}

CSingleInstance::CSingleInstance(InstancePlaces places, QObject* parent)
    : QObject(parent), places_(std::move(places)) {}

CSingleInstance::~CSingleInstance() {
  server_.reset();
  if (lockFd_ >= 0) ::close(lockFd_);
  if (sharedFd_ >= 0) ::close(sharedFd_);
}

InstanceRole CSingleInstance::Claim() {
  if (HoldsLock()) return InstanceRole::kFirst;
  return ::geteuid() == 0 ? ClaimAsRoot() : ClaimAsUser();
}

InstanceRole CSingleInstance::ClaimAsRoot() {
  const int fd = places_.rootLockPath.empty() ? -1 : OpenRootLockFile(places_.rootLockPath);
  const LockState state = TakeLock(fd, &lockFd_);
  if (state == LockState::kHeldElsewhere) return OtherOfThisUser();
  // Seen by other users' starts; whoever holds it already decides nothing for root.
  if (!places_.lockPath.empty()) TakeLock(OpenLockFile(places_.lockPath), &sharedFd_);
  // Without a guard (as with a mutex that cannot be created) no other instance is assumed.
  if (state == LockState::kTaken) Listen();
  return InstanceRole::kFirst;
}

// This user's own lock tells whether this user's instance runs, whatever lies under the
// shared name; root's is seen held; the shared one tells of other users' instances.
InstanceRole CSingleInstance::ClaimAsUser() {
  LockState own = LockState::kUnavailable;
  if (!places_.userLockPath.empty()) own = TakeLock(OpenLockFile(places_.userLockPath), &lockFd_);
  if (own == LockState::kHeldElsewhere) return OtherOfThisUser();
  if (RootLockIsHeld(places_.rootLockPath)) return InstanceRole::kOtherRunning;
  const std::string& shared = places_.lockPath;
  const int fd = shared.empty() ? -1 : OpenLockFile(shared);
  const LockState state = TakeLock(fd, own == LockState::kTaken ? &sharedFd_ : &lockFd_);
  // Held by another user's instance, or (without a lock of its own) by this user's first one,
  // which then answers when asked.
  if (state == LockState::kHeldElsewhere) return OtherOfThisUser();
  if (HoldsLock()) Listen();
  return state == LockState::kUnavailable && SomethingIsAt(shared) ? InstanceRole::kFirstUnsure
                                                                   : InstanceRole::kFirst;
}

InstanceRole CSingleInstance::OtherOfThisUser() const {
  return AskFirstToRaise() ? InstanceRole::kRaisedOther : InstanceRole::kOtherRunning;
}

CSingleInstance::LockState CSingleInstance::TakeLock(int fd, int* held) {
  if (fd < 0) return LockState::kUnavailable;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool busy = errno == EWOULDBLOCK;
    ::close(fd);
    return busy ? LockState::kHeldElsewhere : LockState::kUnavailable;
  }
  *held = fd;
  return LockState::kTaken;
}

void CSingleInstance::Listen() {
  if (places_.serverPath.empty()) return;
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString path = QString::fromStdString(places_.serverPath);
  // Holding the lock, no other instance runs: a socket left there belongs to one that died.
  QLocalServer::removeServer(path);
  if (!server_->listen(path)) {
    server_.reset();
    return;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, &CSingleInstance::OnConnection);
}

void CSingleInstance::OnConnection() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    const auto answer = [this, peer] {
      if (!peer->canReadLine()) {
        if (peer->bytesAvailable() > 64) peer->disconnectFromServer();
        return;
      }
      const QByteArray request = peer->readLine(64);
      const bool shown = request == kRaiseRequest && raise_ && raise_();
      peer->write(shown ? kRaised : kNotYet);
      peer->flush();
      peer->disconnectFromServer();
    };
    connect(peer, &QLocalSocket::readyRead, this, answer);
    if (peer->bytesAvailable() > 0) answer();  // what came before the connection was taken
  }
}

bool CSingleInstance::AskFirstToRaise() const {
  if (places_.serverPath.empty()) return false;
  QLocalSocket socket;
  socket.connectToServer(QString::fromStdString(places_.serverPath));
  if (!socket.waitForConnected(kAskTimeoutMs)) return false;
  socket.write(kRaiseRequest);
  if (!socket.waitForBytesWritten(kAskTimeoutMs)) return false;
  while (!socket.canReadLine()) {
    if (!socket.waitForReadyRead(kAskTimeoutMs)) return false;
  }
  return socket.readLine(64) == kRaised;
}
