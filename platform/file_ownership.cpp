#include "platform/file_ownership.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win_error.h"

namespace {

// nftw passes no context; the walk runs on one thread at a time per process.
thread_local uid_t walkUid;
thread_local gid_t walkGid;
thread_local int32_t walkError;

int GiveEntry(const char* path, const struct stat* st, int /*type*/, struct FTW* /*ftw*/) {
  if (st->st_uid == walkUid && st->st_gid == walkGid) return 0;
  if (fchownat(AT_FDCWD, path, walkUid, walkGid, AT_SYMLINK_NOFOLLOW) != 0 && walkError == 0)
    walkError = LastWinError();
  return 0;
}

}  // namespace

bool RunningAsRoot() { return geteuid() == 0; }

bool FolderOwner(const std::string& folder, uint32_t* uid, uint32_t* gid) {
  struct stat st;
  if (stat(folder.c_str(), &st) != 0) return false;
  *uid = st.st_uid;
  *gid = st.st_gid;
  return true;
}

int32_t GiveTreeTo(const std::string& path, uint32_t uid, uint32_t gid) {
  walkUid = uid;
  walkGid = gid;
  walkError = 0;
  // FTW_PHYS: links are changed themselves and never followed; FTW_MOUNT: stay on one device.
  if (nftw(path.c_str(), GiveEntry, 16, FTW_PHYS | FTW_MOUNT) != 0 && walkError == 0)
    walkError = LastWinError();
  return walkError;
}
