#pragma once
// An account made for one test (root only): its own primary group, whose number differs from
// the user's, and one supplementary group. It lives in a user database of the test's own: the
// system's with these lines added, bind-mounted over /etc/passwd and /etc/group in a
// mount namespace of the constructing thread (and the threads it starts meanwhile), so the
// system's database is never changed. ScopedDesktopUser sets
// PKEXEC_UID to it, as pkexec would, for as long as asked.
#include <sys/types.h>

#include <string>

class TestAccount {
 public:
  // `home` becomes the account's home folder (made, and given to the account).
  explicit TestAccount(const std::string& home);
  ~TestAccount();
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;

  // False when the account could not be made (not root, no mount namespaces): tests skip then.
  bool made() const { return made_; }
  uid_t uid() const { return uid_; }
  gid_t gid() const { return gid_; }
  gid_t extraGid() const { return extraGid_; }
  const std::string& name() const { return name_; }
  const std::string& home() const { return home_; }

 private:
  bool made_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0, extraGid_ = 0;
  std::string name_, group_, extraGroup_, home_;
  int savedNamespace_ = -1;
};

// For its life, the program looks as started by pkexec for `uid` (PKEXEC_UID; SUDO_UID unset);
// uid 0: as started by root itself (neither set). Both are restored afterwards.
class ScopedDesktopUser {
 public:
  explicit ScopedDesktopUser(uid_t uid);
  ~ScopedDesktopUser();
  ScopedDesktopUser(const ScopedDesktopUser&) = delete;
  ScopedDesktopUser& operator=(const ScopedDesktopUser&) = delete;

 private:
  struct Saved {
    bool had = false;
    std::string value;
  };
  Saved pkexec_, sudo_;
};
