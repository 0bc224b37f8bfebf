#pragma once
// Who can change a path: every account that may add, replace or remove an entry met on the way
// to it, or change what the way reaches. One walk (WalkWay) and one judgement, asked by the
// identity that work in a folder is done with (FolderWay), the data folder's rule
// (OnlyRootCanChange) and the trusted program's (IsTrustedProgramFile).
#include <sys/stat.h>
#include <sys/types.h>

#include <set>
#include <string>

#include "platform/descriptor_walk.h"

struct Changers {
  std::set<uid_t> users;   // root among them; every member of a group below too
  std::set<gid_t> groups;  // the groups that may change a step
  bool everyone = false;
  bool unknown = false;    // a step whose writers could not be read: anyone, for all we know
  gid_t groupOfUsers = 0;  // the group of the last entry of a user's met, for an owner without an account
};

// From every step of the walk: the owner of a link met, the writers of the folder that holds
// the entry (in a sticky folder open to others, its owner and the entry's own; a missing part:
// whoever may add in the folder it would be made in), and when nothing is missing (nor a file
// in the way), whoever may write what the walk reached. A group's members, by their own group
// and by the group's list in the group database, are changers each; a user or group named in
// an ACL entry with write as well.
Changers ChangersOfWay(const WayWalk& walk);

// Whether nobody but root and `user` (0: root alone) can change the way: no group, nobody
// unknown, not everyone.
bool OnlyRootAnd(const Changers& changers, uid_t user);

// The walk of `path` (absolute) judged so: false when it cannot be walked whole.
bool OnlyRootAndCanChange(const std::string& path, uid_t user, WayEnd end, struct stat* reached = nullptr);
