#include "platform/file_identity.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/desktop_user_home.h"
#include "platform/root_owned_path.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

// The raw calls: glibc's setgroups changes every thread of the process, and these ids are
// the calling thread's alone. An id of -1 changes nothing and gives the current one.
long SetFsUid(uid_t uid) { return ::syscall(SYS_setfsuid, uid); }
long SetFsGid(gid_t gid) { return ::syscall(SYS_setfsgid, gid); }
long SetThreadGroups(const std::vector<gid_t>& groups) {
  return ::syscall(SYS_setgroups, groups.size(), groups.data());
}
uid_t CurrentFsUid() { return static_cast<uid_t>(SetFsUid(static_cast<uid_t>(-1))); }
gid_t CurrentFsGid() { return static_cast<gid_t>(SetFsGid(static_cast<gid_t>(-1))); }

// The folder at `path`, or the nearest one above it that exists; links followed, as the work
// there follows them. 0, or the error of the step that failed.
int32_t StatNearest(std::string path, struct stat* st) {
  path = WithoutTrailingSlashes(std::move(path));
  for (;;) {
    if (::stat(path.c_str(), st) == 0) return winerr::kSuccess;
    if (errno != ENOENT) return LastWinError();
    const size_t slash = path.find_last_of('/');
    if (path == "/" || path == ".") {
      return winerr::kPathNotFound;
    } else if (slash == std::string::npos) {
      path = ".";
    } else {
      path.resize(slash == 0 ? 1 : slash);
    }
  }
}

std::vector<gid_t> GroupsOf(const char* name, gid_t gid) {
  int count = 16;
  std::vector<gid_t> groups;
  for (int tries = 0; tries < 8; ++tries) {
    groups.resize(static_cast<size_t>(count));
    int n = count;
    if (::getgrouplist(name, gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    count = n > count ? n : count * 2;
  }
  return {gid};
}

// The user with the groups of the user database; false when it has no entry.
bool AccountIdentity(uid_t uid, FileIdentity* identity) {
  std::vector<char> buffer(16384);
  passwd entry {};
  passwd* pw = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &pw) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (pw == nullptr || pw->pw_name == nullptr) return false;
  *identity = FileIdentity();
  identity->switches = true;
  identity->uid = uid;
  identity->gid = pw->pw_gid;
  identity->groups = GroupsOf(pw->pw_name, pw->pw_gid);
  return true;
}

FileIdentity Refused(int32_t why) {
  FileIdentity identity;
  identity.refusal = why;
  return identity;
}

}  // namespace

FileIdentity IdentityToWorkIn(const std::string& folder) {
  FileIdentity identity;
  if (::geteuid() != 0 || OnlyRootCanChange(folder)) return identity;
  struct stat st {};
  if (const int32_t rc = StatNearest(folder.empty() ? "." : folder, &st); rc != 0) return Refused(rc);
  if (st.st_uid != 0) {
    if (AccountIdentity(st.st_uid, &identity)) return identity;
    // An owner without an account: the folder's group, unless that is root's.
    if (st.st_gid == 0) return Refused(winerr::kNoSuchUser);
    identity.switches = true;
    identity.uid = st.st_uid;
    identity.gid = st.st_gid;
    identity.groups = {st.st_gid};
    return identity;
  }
  // Root's folder, but another user can change it or the way to it.
  const uid_t desktop = DesktopUserUid();
  if (desktop == 0 || !AccountIdentity(desktop, &identity)) return Refused(winerr::kNoSuchUser);
  return identity;
}

ScopedFileIdentity::ScopedFileIdentity(const FileIdentity& identity) {
  if (identity.refusal != 0) {
    error_ = identity.refusal;
    return;
  }
  if (!identity.switches) return;
  savedUid_ = CurrentFsUid();
  savedGid_ = CurrentFsGid();
  const int count = ::getgroups(0, nullptr);
  savedGroups_.resize(count > 0 ? static_cast<size_t>(count) : 0);
  if (count < 0 || ::getgroups(count, savedGroups_.data()) != count) {
    error_ = LastWinError();
    return;
  }
  switched_ = true;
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
  switched_ = false;
}

bool AccountIdentityOf(uid_t uid, FileIdentity* identity) { return AccountIdentity(uid, identity); }
