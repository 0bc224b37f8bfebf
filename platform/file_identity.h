#pragma once
// Who the kernel takes this thread for when it makes, opens and removes entries. Run as root,
// the work inside a folder that another user can change is done as that user: the kernel then
// refuses what that user could not do (a link swapped in towards a folder of root's leads to a
// refusal), and what is made is that user's from its making, with nothing left to hand over.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct FileIdentity {
  bool switches = false;  // false: the thread's own ids (nothing is switched)
  int32_t refusal = 0;    // non-zero: nobody may do the work, and why
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // the supplementary groups, in place of the thread's own
};

// The identity for work inside `folder` and below it (the folder need not exist: the nearest
// one above it that does decides, as that is where it would be made). Not run as root, or a
// folder only root can change (OnlyRootCanChange): the process's own. Otherwise the folder's
// owner; a folder of root's that others can change (or the way to it): the desktop user who
// started the program (PKEXEC_UID, SUDO_UID), and without one a refusal (kNoSuchUser). The
// folder is judged by its path as it stands now; the kernel checks every step again as the
// identity given.
FileIdentity IdentityToWorkIn(const std::string& folder);

// While alive, the calling thread (and no other) has the identity's file-system user and group
// ids and its supplementary groups; with a file-system user other than root the kernel takes
// root's file-system rights from the thread too. All are restored at the end.
class ScopedFileIdentity {
 public:
  explicit ScopedFileIdentity(const FileIdentity& identity);
  ~ScopedFileIdentity();
  ScopedFileIdentity(const ScopedFileIdentity&) = delete;
  ScopedFileIdentity& operator=(const ScopedFileIdentity&) = delete;
  // 0, or why the identity could not be taken: then the work must not be done.
  int32_t error() const { return error_; }

 private:
  void Restore();

  int32_t error_ = 0;
  bool switched_ = false;
  uid_t savedUid_ = 0;
  gid_t savedGid_ = 0;
  std::vector<gid_t> savedGroups_;
};

// The account's ids and its groups from the user database (as the work in its folders takes
// them), for a child process dropped to it; false when it has no entry.
bool AccountIdentityOf(uid_t uid, FileIdentity* identity);
