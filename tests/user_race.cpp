/*
 * Runs a second process as another user against the work of this one, then tells what that user's
 * files or folders went through. UserRacer repeats a step in a forked child: shared memory carries
 * the mode and the step count, a socket pair the bytes by which each side waits for the other.
 * Those bytes must stay in step: one from the child after its first step, one from it on each
 * pause, one back on each resume. VictimFolder, ScopedUserDatabase and TwoMembers prepare the
 * files, accounts and folders. Changing owners, users and mounts needs root's rights.
 */
#include "user_race.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <cstdio>
#include <stdexcept>

#include "test_support.h"

namespace {

// Milliseconds for a single wait in ReceiveByte; Pause may wait twice, for up to 60 seconds.
constexpr int kStartMs = 30000;

// Derived from the name, so VictimFolder::Changes can work out the expected bytes again without
// keeping them.
std::string ContentFor(const std::string& name) { return "root's own " + name + "\n"; }

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

void GiveToRacingUser(const std::string& path) {
  // lchown changes a link itself; chown would follow it and change the target.
  if (::lchown(path.c_str(), kRacingUser, kRacingUser) != 0)
    throw std::runtime_error("cannot give " + path + " to the racing user");
}

FolderAndLink MakeFolderAndLink(const std::string& parent, int round, const std::string& linkTarget) {
  FolderAndLink pair{parent + "/t" + std::to_string(round), parent + "/l" + std::to_string(round)};
  if (::mkdir(pair.folder.c_str(), 0755) != 0 || ::symlink(linkTarget.c_str(), pair.link.c_str()) != 0)
    throw std::runtime_error("cannot make " + pair.folder + " and " + pair.link);
  // Both entries change owner because in a sticky parent, such as /tmp, a user can rename only
  // what it owns.
  GiveToRacingUser(pair.folder);
  GiveToRacingUser(pair.link);
  return pair;
}

// After an odd number of swaps the folder's name holds the link, and one more exchange puts both
// right; after an even number nothing is to be done. lstat looks at the name itself, not at what a
// link leads to.
bool PutFolderBack(const std::string& folder, const std::string& link) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return !S_ISLNK(st.st_mode) ||
         ::renameat2(AT_FDCWD, folder.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE) == 0;
}

bool WhileSwappedWithLink(const FolderAndLink& pair, const std::function<void()>& work) {
  // Names made beforehand: the step allocates nothing.
  const char* folder = pair.folder.c_str();
  const char* link = pair.link.c_str();
  bool raced = false;
  {
    UserRacer swapper([=] {
      if (::renameat2(AT_FDCWD, folder, AT_FDCWD, link, RENAME_EXCHANGE) != 0) _exit(3);
    });
    raced = swapper.WaitUntilRacing();
    if (raced) work();
    // The child must have ended before its exit status is read and before PutFolderBack looks, or
    // another swap could follow the check.
    swapper.Stop();
    raced = raced && swapper.EndedWell();
  }
  // PutFolderBack stands first so that it runs even when the race failed.
  return PutFolderBack(pair.folder, pair.link) && raced;
}

// The caller gets the child's id, or -1 when fork fails. The child never returns from here: the
// body's result becomes its exit code, and _exit keeps it from running the test process's exit
// handlers or flushing copied buffers.
pid_t ForkAsUser(uid_t user, const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Groups go first and the user last: once setuid has given up root, the other two calls would be
  // refused.
  if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0) ::_exit(2);
  ::_exit(body());
}

// Gives the exit code, or -1 when a signal ended the child or it cannot be waited for.
int WaitForChild(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

UserRacer::UserRacer(std::function<void()> step) {
  void* memory = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) throw std::runtime_error("mmap failed");
  // Mapped as shared before the fork, so both processes see the same counters; an ordinary object
  // would be copied.
  shared_ = new (memory) Shared{};
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    // The destructor does not run when a constructor throws, so the cleanup is called by hand.
    Release();
    throw std::runtime_error("socketpair failed");
  }
  // This is the parent's socket to the child; the process id is in pid_.
  child_ = ends[0];
  Shared* shared = shared_;
  pid_ = ForkAsUser(kRacingUser, [&] {
    const int parent = ends[1];
    ::close(ends[0]);
    const char one = 1;
    // The first pass ignores the mode, so a step and its byte come even if Pause was called at
    // once. The child then steps, sends a byte, sees kPause, sends the second byte and blocks;
    // Pause receives both.
    for (bool first = true;; first = false) {
      const int mode = first ? kRace : shared->mode.load();
      if (mode == kStop) return 0;
      if (mode == kPause) {
        // No step is under way until the byte that lets it go on (none: the end).
        if (::send(parent, &one, 1, MSG_NOSIGNAL) != 1) return 3;
        char byte = 0;
        ssize_t got;
        while ((got = ::recv(parent, &byte, 1, 0)) < 0 && errno == EINTR) {
        }
        // Zero bytes mean that Stop has shut the socket down, which is a normal end.
        if (got != 1) return 0;
        continue;
      }
      step();
      // Counted after the step, so Steps() tells of finished steps.
      shared->steps.fetch_add(1);
      if (first && ::send(parent, &one, 1, MSG_NOSIGNAL) != 1) return 3;
    }
  });
  ::close(ends[1]);
  if (pid_ < 0) {
    Release();
    throw std::runtime_error("fork failed");
  }
}

UserRacer::~UserRacer() {
  // Stop uses the shared memory, so it has to come before Release unmaps it.
  Stop();
  Release();
}

void UserRacer::Release() {
  if (child_ >= 0) ::close(child_);
  child_ = -1;
  if (shared_ != nullptr) ::munmap(shared_, sizeof(Shared));
  shared_ = nullptr;
}

// False on a timeout, and also when the child has closed its end: poll then reports the socket
// readable, but recv gives 0.
bool UserRacer::ReceiveByte() {
  pollfd p{child_, POLLIN, 0};
  char byte = 0;
  return ::poll(&p, 1, kStartMs) == 1 && ::recv(child_, &byte, 1, 0) == 1;
}

bool UserRacer::WaitUntilRacing() {
  // The first byte comes once, so racing_ remembers it; a second read would take a byte meant for
  // Pause.
  if (!racing_) racing_ = ReceiveByte();
  return racing_;
}

bool UserRacer::Pause() {
  if (shared_->mode.exchange(kPause) == kPause) return true;  // paused already
  // The first step's byte comes before the pause's.
  return WaitUntilRacing() && ReceiveByte();
}

void UserRacer::Resume() {
  // Sends a byte only after a pause; a stray one would let the next pause end at once.
  if (shared_->mode.exchange(kRace) != kPause) return;
  const char one = 1;
  ::send(child_, &one, 1, MSG_NOSIGNAL);  // fails only when the child has ended, which Stop tells
}

uint64_t UserRacer::Steps() const { return shared_->steps.load(); }

// A racing child sees kStop after its current step, a paused one wakes through the shutdown. With
// pid_ at -1 a second call just returns the count, so the destructor may follow an explicit Stop.
uint64_t UserRacer::Stop() {
  if (pid_ > 0) {
    shared_->mode.store(kStop);
    ::shutdown(child_, SHUT_WR);  // a paused child wakes to its end
    status_ = WaitForChild(pid_);
    pid_ = -1;
  }
  return Steps();
}

// With minRounds 10, minSteps 100 and maxRounds 1000, work runs 10 times, then on until the racer
// has made 100 steps since the start, but no more than 1000 times.
void RaceRounds(UserRacer& racer, int minRounds, uint64_t minSteps, int maxRounds,
                const std::function<void()>& work) {
  const uint64_t start = racer.Steps();
  for (int round = 0; round < maxRounds; ++round) {
    if (round >= minRounds && racer.Steps() - start >= minSteps) break;
    work();
  }
}

VictimFolder::VictimFolder(const std::string& path, const std::vector<std::string>& names, uid_t owner)
    : path_(path), names_(names), owner_(owner) {
  std::filesystem::create_directories(path_);
  ::chmod(path_.c_str(), 0700);
  for (const std::string& name : names_) std::ofstream(File(name), std::ios::binary) << ContentFor(name);
  for (const std::string& name : names_)
    if (::lchown(File(name).c_str(), owner, owner) != 0) throw std::runtime_error("cannot give " + name);
  if (::lchown(path_.c_str(), owner, owner) != 0) throw std::runtime_error("cannot give " + path_);
  // The watch starts after the files are made and given away, so the setup leaves no events.
  // Without IN_NONBLOCK, Changes would hang on an empty queue.
  inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // Opening and reading are left out, so the reads in Changes cause no events themselves.
  const uint32_t changes = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF;
  if (inotify_ < 0 || ::inotify_add_watch(inotify_, path_.c_str(), changes) < 0)
    throw std::runtime_error("cannot watch " + path_);
}

VictimFolder::~VictimFolder() {
  if (inotify_ >= 0) ::close(inotify_);
}

// Events show changes that were undone again, the comparison below shows what remains. Reading
// empties the queue, so a second call reports only newer events. An empty result means no change
// was seen.
std::string VictimFolder::Changes() const {
  std::string changes, first;
  size_t events = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n; ++events) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (events == 0)
        first = "mask " + std::to_string(event->mask) + " on '" + (event->len > 0 ? event->name : "") + "'";
      // Records vary in length: a 16-byte header with a name field of 16 moves on by 32.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  if (events > 0) changes = std::to_string(events) + " inotify events (the first " + first + "); ";
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path_)) ++entries;
  if (entries != names_.size()) changes += std::to_string(entries) + " entries; ";
  for (const std::string& name : names_) {
    struct stat st {};
    // lstat makes a link put in a file's place count as a change, even if it leads to equal
    // content.
    if (::lstat(File(name).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner_)
      changes += name + " is no longer its owner's file; ";
    else if (ReadAll(File(name)) != ContentFor(name))
      changes += name + " was written; ";
  }
  return changes;
}

ScopedUserDatabase::ScopedUserDatabase(const std::string& folder, const std::string& passwd,
                                       const std::string& group) {
  std::filesystem::create_directories(folder);
  const std::string ownPasswd = folder + "/passwd", ownGroup = folder + "/group";
  // The real entries stay in front, so existing accounts still resolve.
  std::ofstream(ownPasswd, std::ios::binary) << ReadAll("/etc/passwd") << passwd;
  std::ofstream(ownGroup, std::ios::binary) << ReadAll("/etc/group") << group;
  ::chmod(ownPasswd.c_str(), 0644);
  ::chmod(ownGroup.c_str(), 0644);
  // Kept before unshare as the way back. The namespace belongs to the calling thread, so the
  // object must be destroyed on the thread that made it.
  saved_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (saved_ < 0 || ::unshare(CLONE_NEWNS) != 0) return;
  // The mounts are made private first; otherwise the two bind mounts could spread to the rest of
  // the system.
  ok_ = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(ownPasswd.c_str(), "/etc/passwd", nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(ownGroup.c_str(), "/etc/group", nullptr, MS_BIND, nullptr) == 0;
}

ScopedUserDatabase::~ScopedUserDatabase() {
  if (saved_ < 0) return;
  if (::setns(saved_, CLONE_NEWNS) != 0) std::abort();  // the rest of the tests would see it
  ::close(saved_);
}

// Group 4330 is corvwa's own and lists corvwb, 4331 the other way round, so each user is in both;
// 4332 has corvwa alone.
TwoMembers::TwoMembers(const std::string& folder)
    : accounts_(folder,
                "corvwa:x:4320:4330::/nonexistent:/usr/sbin/nologin\n"
                "corvwb:x:4321:4331::/nonexistent:/usr/sbin/nologin\n",
                "corvab1:x:4330:corvwb\ncorvab2:x:4331:corvwa\ncorvalone:x:4332:corvwa\n") {}

std::vector<std::string> TwoMembers::LinksOfB(const std::string& parent, const std::string& target) const {
  struct Shared {
    const char* name;
    mode_t mode;
    gid_t group;
    const char* acl;
  };
  std::vector<std::string> links;
  // Three ways for B to get write access: the group bits, an ACL entry for the user and one for
  // the group.
  for (const Shared& s : {Shared{"group", 0775, kGroupOfA, ""}, Shared{"acl-user", 0755, kGroupOfAAlone, "u:4321:rwx"},
                          Shared{"acl-group", 0755, kGroupOfAAlone, "g:4331:rwx"}}) {
    const std::string folder = parent + "/" + s.name;
    const std::string link = folder + "/blink";
    // mkdir's mode passes through the umask (0775 under 022 gives 0755), so chmod sets it again.
    // The ACL follows chmod, which would otherwise reset its mask.
    if (::mkdir(folder.c_str(), s.mode) != 0 || ::chmod(folder.c_str(), s.mode) != 0 ||
        ::chown(folder.c_str(), 0, s.group) != 0 ||
        (s.acl[0] != '\0' && RunCommand(std::string("setfacl -m ") + s.acl + " '" + folder + "'") != 0) ||
        ::symlink(target.c_str(), link.c_str()) != 0 || ::lchown(link.c_str(), kMemberB, kGroupOfB) != 0)
      throw std::runtime_error("cannot make " + link);
    links.push_back(link);
  }
  return links;
}
