#include "platform/folder_write_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_identity.h"
#include "platform/path_parts.h"
#include "platform/safe_file_name.h"
#include "platform/win_error.h"

namespace {

// The folder above `path` ("/" above "/a", "." above a relative name); false at the top.
bool ParentOf(std::string* path) {
  if (*path == "/" || *path == ".") return false;
  *path = ParentOfPath(*path);
  return true;
}

// Asked through the folder's own descriptor (O_PATH: a folder the user may write but not list
// is still asked), with the effective ids the run writes with.
int32_t AskFolder(int folder) {
  return ::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) == 0 ? winerr::kSuccess : LastWinError();
}

}  // namespace

int32_t CheckFolderWritable(const std::string& folder) {
  if (folder.empty()) return winerr::kPathNotFound;
  std::string path = WithoutTrailingSlashes(folder);
  for (;;) {
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      const int32_t rc = AskFolder(fd);
      ::close(fd);
      return rc;
    }
    const int32_t rc = LastWinError();
    if (errno != ENOENT || !ParentOf(&path)) return rc;
  }
}

int32_t CheckFolderWritable(const FolderWay& way) {
  return way.reached() < 0 ? way.error() : AskFolder(way.reached());
}
