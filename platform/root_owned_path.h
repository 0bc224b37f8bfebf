#pragma once
// Whether a path is root's alone: run as root, a folder named by the environment (sudo -E keeps
// the desktop user's) is used for our files only when no other user can change where it leads.
#include <sys/stat.h>

#include <string>

// True when every folder on the way to `path` (links followed, and each link itself) belongs
// to root and is closed to others, a world-writable folder only with the sticky bit (its
// entries stay their owners'). A missing part would be made, so the folder it would be made in
// must be closed to others outright, as must the last folder when it exists; the path is judged
// whole, every existing part after a missing one too (a ".." leaves the made folder as it will
// once it exists). False for anything else, a loop of links or an unreadable step included.
bool OnlyRootCanChange(const std::string& path);

// Whether only root can make, replace or remove entries in the folder with these facts: root's,
// and no write permission for its group or others.
bool OnlyRootCanMakeIn(const struct stat& folder);
