#pragma once
// Whether a path is root's alone: run as root, a folder named by the environment (sudo -E keeps
// the desktop user's) is used for our files only when no other user can change where it leads.
#include <sys/stat.h>

#include <string>

// True when every folder on the way to `path` (links followed, and each link itself) belongs
// to root and is closed to others, a world-writable folder only with the sticky bit (its
// entries stay their owners'); the last part that exists must be closed to others outright,
// since what is missing below it will be made there. False for anything else, a loop of links
// or an unreadable step included.
bool OnlyRootCanChange(const std::string& path);

// Whether only root can make, replace or remove entries in the folder with these facts: root's,
// and no write permission for its group or others.
bool OnlyRootCanMakeIn(const struct stat& folder);
