#include "platform/way_changers.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/account_lookup.h"

namespace {

bool OpenTo(const struct stat& st, mode_t bits) { return (st.st_mode & bits) != 0; }

void AddWriters(const struct stat& st, const EntryWriters& writers, Changers* changers) {
  if (!writers.known) {
    changers->unknown = true;
    return;
  }
  changers->users.insert(writers.owner);
  if (writers.owner != 0) changers->groupOfUsers = st.st_gid;
  changers->users.insert(writers.users.begin(), writers.users.end());
  if (writers.others) {
    changers->everyone = true;  // its groups among them
  } else {
    changers->groups.insert(writers.groups.begin(), writers.groups.end());
  }
}

// Whoever may replace or remove the entry where it is: in a sticky folder, others who may
// write there touch only their own entries.
void AddStep(const WayStep& step, Changers* changers) {
  // Nobody can point a link elsewhere, but its owner is counted all the same: a user's link is
  // that user's say on the way.
  if (S_ISLNK(step.entry.st_mode)) changers->users.emplace(step.entry.st_uid);
  const bool sticky = S_ISDIR(step.folder.st_mode) && OpenTo(step.folder, S_ISVTX);
  if (step.entry.st_mode == 0 || !sticky) {
    AddWriters(step.folder, step.folderWriters, changers);
    return;
  }
  changers->users.insert(step.folder.st_uid);
  if (OpenTo(step.folder, S_IWGRP | S_IWOTH)) {
    changers->users.insert(step.entry.st_uid);
    if (step.entry.st_uid != 0 && S_ISDIR(step.entry.st_mode)) changers->groupOfUsers = step.entry.st_gid;
  }
}

}  // namespace

Changers ChangersOfWay(const WayWalk& walk) {
  Changers changers;
  for (const WayStep& step : walk.steps) AddStep(step, &changers);
  if (walk.missing.empty() && !walk.fileInTheWay) AddWriters(walk.reached, walk.reachedWriters, &changers);
  for (gid_t group : changers.groups) {
    for (uid_t member : MembersOfGroup(group)) changers.users.insert(member);
  }
  return changers;
}

bool OnlyRootAnd(const Changers& changers, uid_t user) {
  if (changers.unknown || changers.everyone || !changers.groups.empty()) return false;
  for (uid_t changer : changers.users) {
    if (changer != 0 && changer != user) return false;
  }
  return true;
}

bool OnlyRootAndCanChange(const std::string& path, uid_t user, WayEnd end, struct stat* reached) {
  const WayWalk walk = WalkWay(path, end);
  if (walk.fd >= 0) ::close(walk.fd);
  // A folder below a file is never made (making it says why): judged up to the file.
  if (walk.error != 0 && !(walk.fileInTheWay && end == WayEnd::Folder)) return false;
  if (reached != nullptr) *reached = walk.reached;
  return OnlyRootAnd(ChangersOfWay(walk), user);
}
