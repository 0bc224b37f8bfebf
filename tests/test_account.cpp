#include "test_account.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>


namespace {

void Remember(const char* name, bool* had, std::string* value) {
  const char* v = std::getenv(name);
  *had = v != nullptr;
  if (v != nullptr) *value = v;
}

void Put(const char* name, bool had, const std::string& value) {
  if (had)
    ::setenv(name, value.c_str(), 1);
  else
    ::unsetenv(name);
}

std::string ReadAll(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// `path` with `added` after its own lines, seen only in this thread's mount namespace. The
// copy is written at `scratch` and unlinked once mounted, so nothing is left behind.
bool OverlayWithLines(const char* path, const std::string& added, const std::string& scratch) {
  std::ofstream(scratch, std::ios::binary) << ReadAll(path) << added;
  const bool ok = ::chmod(scratch.c_str(), 0644) == 0 &&
                  ::mount(scratch.c_str(), path, nullptr, MS_BIND, nullptr) == 0;
  ::unlink(scratch.c_str());
  return ok;
}

}  // namespace

// Numbers apart from the system's accounts and from one another.
TestAccount::TestAccount(const std::string& home) : home_(home) {
  if (::geteuid() != 0) return;
  static int objects = 0;
  const int object = objects++;
  const std::string tag = std::to_string(::getpid()) + "n" + std::to_string(object);
  name_ = "corvu" + tag;
  group_ = "corvg" + tag;
  extraGroup_ = "corvx" + tag;
  uid_ = 42000 + static_cast<unsigned>((::getpid() * 7 + object * 131) % 20000) * 3;
  gid_ = uid_ + 1;
  extraGid_ = uid_ + 2;
  const std::string passwd = name_ + ":x:" + std::to_string(uid_) + ":" + std::to_string(gid_) +
                             "::" + home_ + ":/usr/sbin/nologin\n";
  const std::string group = group_ + ":x:" + std::to_string(gid_) + ":\n" + extraGroup_ + ":x:" +
                            std::to_string(extraGid_) + ":" + name_ + "\n";
  std::filesystem::create_directories(home_);
  savedNamespace_ = ::open("/proc/thread-self/ns/mnt", O_RDONLY | O_CLOEXEC);
  if (savedNamespace_ >= 0 && ::unshare(CLONE_NEWNS) != 0) {
    ::close(savedNamespace_);
    savedNamespace_ = -1;  // still the process's namespace: nothing to undo
  }
  if (savedNamespace_ < 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      !OverlayWithLines("/etc/passwd", passwd, home_ + "/.passwd") ||
      !OverlayWithLines("/etc/group", group, home_ + "/.group")) {
    return;
  }
  made_ = true;
  if (::chown(home_.c_str(), uid_, gid_) != 0) made_ = false;
}

// The system's database back, then the process's namespace where the kernel lets this thread
// go (threads started meanwhile share its file-system state, and then it stays in its own).
TestAccount::~TestAccount() {
  if (savedNamespace_ < 0) return;
  ::umount2("/etc/group", MNT_DETACH);
  ::umount2("/etc/passwd", MNT_DETACH);
  ::setns(savedNamespace_, CLONE_NEWNS);
  ::close(savedNamespace_);
}

ScopedDesktopUser::ScopedDesktopUser(uid_t uid) {
  Remember("PKEXEC_UID", &pkexec_.had, &pkexec_.value);
  Remember("SUDO_UID", &sudo_.had, &sudo_.value);
  ::unsetenv("SUDO_UID");
  if (uid != 0)
    ::setenv("PKEXEC_UID", std::to_string(uid).c_str(), 1);
  else
    ::unsetenv("PKEXEC_UID");
}

ScopedDesktopUser::~ScopedDesktopUser() {
  Put("PKEXEC_UID", pkexec_.had, pkexec_.value);
  Put("SUDO_UID", sudo_.had, sudo_.value);
}
