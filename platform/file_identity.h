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

// The way to a folder, walked from "/" by descriptors once (see WalkWay), and the identity
// that work in the folder is done with, judged from everyone who can change the way
// (ChangersOfWay: owners, the owner of a link met, every member of a group and every user and
// group of an ACL entry that may write a step, everyone where a folder is open to all; a
// missing part: whoever may add in the folder it would be made in; the folder reached: whoever
// may add in it). Not run as root, or only root can change any of it: the process's own. One
// user other than root: that user, who must be in any group that can change a step, and where
// everyone can, the desktop user (else kInvalidOwner). Only groups without other members, or
// everyone: the desktop user who started the program (PKEXEC_UID, SUDO_UID) when among them,
// else kNoSuchUser. Two users other than root: kInvalidOwner. A step whose ACL cannot be read:
// kAccessDenied. An owner without an account works with the group of its folder, and is
// refused (kNoSuchUser) when that is root's.
class FolderWay {
 public:
  explicit FolderWay(const std::string& folder);
  ~FolderWay();
  FolderWay(FolderWay&& other) noexcept;
  FolderWay(const FolderWay&) = delete;
  FolderWay& operator=(const FolderWay&) = delete;
  FolderWay& operator=(FolderWay&&) = delete;
  const FileIdentity& identity() const { return identity_; }
  // The O_PATH descriptor of the nearest existing folder on the way (the folder itself when it
  // exists), the way's own; -1 when the walk failed, and why.
  int reached() const { return fd_; }
  int32_t error() const { return error_; }
  // The folder opened for reading from where the walk ended, its missing parts made first when
  // `create` (with the thread's identity: take identity() first), never by its name again.
  // -1 and *error on failure (kPathNotFound: missing and not `create`).
  int Open(bool create, int32_t* error) const;

 private:
  int fd_ = -1;
  int32_t error_ = 0;
  std::string missing_;
  FileIdentity identity_;
};

// FolderWay(folder).identity(), for a question asked before the work.
FileIdentity IdentityToWorkIn(const std::string& folder);

// While alive, the calling thread (and no other) has the identity's file-system user and group
// ids and its supplementary groups; with a file-system user other than root the kernel takes
// root's file-system rights from the thread too. All are restored at the end. A thread that
// holds that identity already (an outer scope's) keeps it, with nothing switched twice.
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
  FileIdentity held_;                    // what this scope gave the thread
  const FileIdentity* outer_ = nullptr;  // what the thread held before
  uid_t savedUid_ = 0;
  gid_t savedGid_ = 0;
  std::vector<gid_t> savedGroups_;
};

// The account's ids and its groups from the user database (as the work in its folders takes
// them), for a child process dropped to it; false when it has no entry.
bool AccountIdentityOf(uid_t uid, FileIdentity* identity);
