#include "test_account.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/child_process.h"

namespace {

bool Run(std::vector<std::string> argv) {
  ChildProcessOptions o;
  o.argv = std::move(argv);
  o.wallClockSeconds = 60;
  const ChildRunResult r = RunChildToEnd(o, 1 << 16);
  return r.startError == 0 && r.exitCode == 0;
}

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

}  // namespace

// Numbers in a range of their own, apart from one another, tried until free (other test
// processes may make accounts at the same time).
TestAccount::TestAccount(const std::string& home) : home_(home) {
  if (::geteuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0) return;
  // Unique to this object: an account of an earlier one may not be gone yet.
  static int objects = 0;
  const std::string tag = std::to_string(::getpid()) + "n" + std::to_string(objects++);
  name_ = "corvu" + tag;
  group_ = "corvg" + tag;
  extraGroup_ = "corvx" + tag;
  for (int attempt = 0; attempt < 20 && !made_; ++attempt) {
    const unsigned base = 42000 + static_cast<unsigned>((::getpid() * 7 + attempt * 131) % 20000) * 3;
    uid_ = base;
    gid_ = base + 1;
    extraGid_ = base + 2;
    if (!Run({"/usr/sbin/groupadd", "-g", std::to_string(gid_), group_})) continue;
    if (!Run({"/usr/sbin/groupadd", "-g", std::to_string(extraGid_), extraGroup_})) {
      Run({"/usr/sbin/groupdel", group_});
      continue;
    }
    if (!Run({"/usr/sbin/useradd", "-M", "-N", "-u", std::to_string(uid_), "-g", group_, "-G", extraGroup_, "-d",
              home_, "-s", "/usr/sbin/nologin", name_})) {
      Run({"/usr/sbin/groupdel", extraGroup_});
      Run({"/usr/sbin/groupdel", group_});
      continue;
    }
    made_ = true;
  }
  if (!made_) return;
  std::filesystem::create_directories(home_);
  ::chown(home_.c_str(), uid_, gid_);
}

TestAccount::~TestAccount() {
  if (!made_) return;
  // Forced: a player of the account's may still be ending.
  Run({"/usr/sbin/userdel", "-f", name_});
  Run({"/usr/sbin/groupdel", extraGroup_});
  Run({"/usr/sbin/groupdel", group_});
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
