#include "platform/file_identity.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "platform/account_lookup.h"
#include "platform/descriptor_walk.h"
#include "platform/desktop_user_home.h"
#include "platform/way_changers.h"
#include "platform/win_error.h"

namespace {

// The raw calls: glibc's setgroups changes every thread of the process, and these ids are
// the calling thread's alone. An id of -1 changes nothing and gives the current one.
long SetFsUid(uid_t uid) { return ::syscall(SYS_setfsuid, uid); }
long SetFsGid(gid_t gid) { return ::syscall(SYS_setfsgid, gid); }
long SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data());
}
thread_local const FileIdentity* tHeld = nullptr;  // the identity a scope gave this thread

bool SameIds(const FileIdentity& a, const FileIdentity& b) {
  return a.uid == b.uid && a.gid == b.gid && a.groups == b.groups;
}

uid_t CurrentFsUid() { return static_cast<uid_t>(SetFsUid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(SetFsGid(static_cast<gid_t>(-1))); }

// The user with the groups of the user database; false when it has no entry.
bool AccountIdentity(uid_t uid, FileIdentity* identity) {
  UserEntry entry;
  const passwd* pw = UserById(uid, &entry);
  if (pw == nullptr || pw->pw_name == nullptr) return false;
  *identity = FileIdentity();
  identity->switches = true;
  identity->uid = uid;
  identity->gid = pw->pw_gid;
  identity->groups = GroupsOfAccount(pw->pw_name, pw->pw_gid);
  return true;
}

FileIdentity Refused(int32_t why) {
  FileIdentity identity;
  identity.refusal = why;
  return identity;
}

bool AmongGroups(const FileIdentity& identity, const std::set<gid_t>& groups) {
  for (gid_t g : groups) {
    if (g != identity.gid && std::find(identity.groups.begin(), identity.groups.end(), g) == identity.groups.end())
      return false;
  }
  return true;
}

FileIdentity IdentityFromChangers(Changers changers) {
  if (changers.unknown) return Refused(winerr::kAccessDenied);
  changers.users.erase(0);
  if (changers.users.size() > 1) return Refused(winerr::kInvalidOwner);
  FileIdentity identity;
  if (changers.users.empty()) {
    if (changers.groups.empty() && !changers.everyone) return identity;  // root's alone
    // Root's, but others can change it: the desktop user, when among them.
    const uid_t desktop = DesktopUserUid();
    if (desktop == 0 || !AccountIdentity(desktop, &identity) || !AmongGroups(identity, changers.groups))
      return Refused(winerr::kNoSuchUser);
    return identity;
  }
  const uid_t user = *changers.users.begin();
  if (!AccountIdentity(user, &identity)) {
    // An owner without an account: the group of its folder, never root's.
    if (changers.groupOfUsers == 0) return Refused(winerr::kNoSuchUser);
    identity.switches = true;
    identity.uid = user;
    identity.gid = changers.groupOfUsers;
    identity.groups = {changers.groupOfUsers};
  }
  // A group that can change a step without the user in it, or everyone: others could change it
  // too (a link of theirs to the user's folder), unless the user is the one who asked.
  if (!AmongGroups(identity, changers.groups)) return Refused(winerr::kInvalidOwner);
  if (changers.everyone && DesktopUserUid() != user) return Refused(winerr::kInvalidOwner);
  return identity;
}

}  // namespace

FolderWay::FolderWay(const std::string& folder) {
  std::string path = folder.empty() ? "." : folder;
  if (path[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    path = std::string(cwd != nullptr ? cwd : "") + "/" + path;
    std::free(cwd);
  }
  WayWalk walk = WalkWay(path);
  fd_ = walk.fd;
  error_ = walk.error;
  missing_ = walk.missing;
  if (::geteuid() != 0) return;  // the kernel judges the process's own rights
  if (error_ != 0) {
    identity_ = Refused(error_);
    return;
  }
  identity_ = IdentityFromChangers(ChangersOfWay(walk));
}

FolderWay::FolderWay(FolderWay&& other) noexcept
    : fd_(other.fd_), error_(other.error_), missing_(std::move(other.missing_)),
      identity_(std::move(other.identity_)) {
  other.fd_ = -1;
}

FolderWay::~FolderWay() {
  if (fd_ >= 0) ::close(fd_);
}

int FolderWay::Open(bool create, int32_t* error) const {
  *error = error_;
  if (fd_ < 0) return -1;
  if (!create && !missing_.empty()) {
    *error = winerr::kPathNotFound;
    return -1;
  }
  const FolderWalk walk = WalkFolders(fd_, missing_, create, 0777);
  *error = walk.error;
  return walk.fd;
}

FileIdentity IdentityToWorkIn(const std::string& folder) { return FolderWay(folder).identity(); }

ScopedFileIdentity::ScopedFileIdentity(const FileIdentity& identity) {
  if (identity.refusal != 0) {
    error_ = identity.refusal;
    return;
  }
  if (!identity.switches || (tHeld != nullptr && SameIds(*tHeld, identity))) return;
  savedUid_ = CurrentFsUid();
  savedGid_ = CurrentFsGid();
  const int count = ::getgroups(0, nullptr);
  savedGroups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count < 0 || ::getgroups(count, savedGroups_.data()) != count) {
    error_ = LastWinError();
    return;
  }
  switched_ = true;
  held_ = identity;
  outer_ = tHeld;
  tHeld = &held_;
  // Groups and group first: the user id last, which takes root's file-system rights away.
  if (SetThreadGroups(identity.groups) != 0) {
    error_ = LastWinError();
  } else {
    SetFsGid(identity.gid);
    SetFsUid(identity.uid);
    if (CurrentFsGid() != identity.gid || CurrentFsUid() != identity.uid) error_ = winerr::kAccessDenied;
  }
  if (error_ != 0) Restore();
}

ScopedFileIdentity::~ScopedFileIdentity() { Restore(); }

void ScopedFileIdentity::Restore() {
  if (!switched_) return;
  SetFsUid(savedUid_);
  SetFsGid(savedGid_);
  SetThreadGroups(savedGroups_);
  tHeld = outer_;
  switched_ = false;
}

bool AccountIdentityOf(uid_t uid, FileIdentity* identity) { return AccountIdentity(uid, identity); }
