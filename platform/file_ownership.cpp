#include "platform/file_ownership.h"

#include <unistd.h>

#include "platform/win_error.h"

bool RunningAsRoot() { return geteuid() == 0; }

int32_t GiveEntryTo(int fd, const EntryOwner& owner) {
  return ::fchown(fd, owner.uid, owner.gid) == 0 ? winerr::kSuccess : LastWinError();
}
