#pragma once
// The user and group databases, asked through the reentrant calls (the engine's threads ask
// too), each with a buffer grown until the entry fits.
#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <vector>

struct UserEntry {
  passwd entry {};
  std::vector<char> buffer;
};
struct GroupEntry {
  group entry {};
  std::vector<char> buffer;
};

// The account's entry, held in `into`; nullptr when it has none.
const passwd* UserById(uid_t uid, UserEntry* into);
const passwd* UserByName(const char* name, UserEntry* into);
const group* GroupById(gid_t gid, GroupEntry* into);

// The groups of the account `name` whose own group is `gid`, that one first; {gid} when the
// database cannot tell.
std::vector<gid_t> GroupsOfAccount(const char* name, gid_t gid);

// Every account in `gid`: those whose own group it is and those the group lists.
std::vector<uid_t> MembersOfGroup(gid_t gid);
