#pragma once
// Walking down folders of ours through descriptors: each folder is opened relative to the one
// above it with O_NOFOLLOW, so a link planted in the path (into a folder the program writes,
// perhaps as root) leads nowhere.
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

struct FolderWalk {
  int fd = -1;            // the last folder reached, the caller's to close; -1 on failure
  int32_t error = 0;      // 0, or why the walk stopped
  std::string stoppedAt;  // on failure, the components walked up to the one that failed
  std::vector<std::string> made;  // the folders this walk made, as walked from `from`, in order
};

// Opens the folders of `relative` (split at '/'; empty parts and "." skipped) one by one from
// `from`, which stays open and the caller's; nothing to walk gives `from` opened again. With
// `create`, a missing folder is made with `mode` (less the umask). A ".." is refused
// (kAccessDenied): nothing climbs above `from`. A link gives kStoppedOnSymlink; something
// else in the way kAlreadyExists when creating, kPathNotFound when not; any other failure
// its errno's code. What is made is the making identity's (see ScopedFileIdentity).
FolderWalk WalkFolders(int from, const std::string& relative, bool create, mode_t mode);
