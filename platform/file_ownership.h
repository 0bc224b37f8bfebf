#pragma once
// Files that a process with root rights writes into a user's folder are given to that
// folder's owner, so the user can move and delete what was recovered. Each entry is given
// through the descriptor it was made with, never by a path that a user could redirect.
#include <cstdint>

// True when the process runs with root rights.
bool RunningAsRoot();

struct EntryOwner {
  uint32_t uid = 0;
  uint32_t gid = 0;
};

// Gives the file or folder open as `fd` to `owner`. 0, or the error.
int32_t GiveEntryTo(int fd, const EntryOwner& owner);
