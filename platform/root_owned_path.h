#pragma once
// Whether a path is root's alone: run as root, a folder named by the environment (sudo -E keeps
// the desktop user's) is used for our files only when no other user can change where it leads.
#include <sys/stat.h>

#include <string>

// True when nobody but root can change the way to `path` (see ChangersOfWay): every folder on
// it (links followed, the folders that hold them too) is root's, and no other user, no group
// and no ACL entry may write it, a world-writable folder only with the sticky bit (its entries
// stay their owners') and its entry on the way root's. A missing part would be made, so the
// folder it would be made in must be closed to others outright, as must the last folder when
// it exists; a ".." leaves a part still to be made as it will once it exists. False for
// anything else, a loop of links, a file in the way or an unreadable step included.
bool OnlyRootCanChange(const std::string& path);

// Whether only root can make, replace or remove entries in the folder with these facts: root's,
// and no write permission for its group or others (an ACL entry with write shows as the group's).
bool OnlyRootCanMakeIn(const struct stat& folder);
