/*
 * Looks up users and groups by id or name and works out membership in both directions. The single
 * lookups pass a small lambda around the C library call to one shared retry loop, which grows the
 * caller's buffer. Returned entries point into that buffer, so the caller's entry object must
 * outlive them. Walking all accounts uses a position shared by the whole process and therefore
 * runs under a lock.
 */
#include "platform/account_lookup.h"

#include <cerrno>
#include <mutex>

namespace {

constexpr size_t kFirstBuffer = 16384;
constexpr size_t kLargestBuffer = 1u << 20;

// Calls `lookup(entry, buffer, size, &found)` (a getpwuid_r-like call) again with a larger
// buffer while it says the entry does not fit.
template <typename Entry, typename Lookup>
Entry* LookUp(Lookup lookup, Entry* entry, std::vector<char>* buffer) {
  if (buffer->size() < kFirstBuffer) buffer->resize(kFirstBuffer);
  Entry* found = nullptr;
  // Doubles from 16 KiB up to 1 MiB, seven attempts at most; an entry too large even for the last
  // one counts as not found.
  while (lookup(entry, buffer->data(), buffer->size(), &found) == ERANGE && buffer->size() < kLargestBuffer) {
    buffer->resize(buffer->size() * 2);
    found = nullptr;
  }
  return found;
}

// The enumeration's position is the process's: one walk through the accounts at a time.
std::mutex& EnumerationLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

const passwd* UserById(uid_t uid, UserEntry* into) {
  return LookUp([uid](passwd* e, char* b, size_t n, passwd** r) { return ::getpwuid_r(uid, e, b, n, r); },
                &into->entry, &into->buffer);
}

const passwd* UserByName(const char* name, UserEntry* into) {
  return LookUp([name](passwd* e, char* b, size_t n, passwd** r) { return ::getpwnam_r(name, e, b, n, r); },
                &into->entry, &into->buffer);
}

const group* GroupById(gid_t gid, GroupEntry* into) {
  return LookUp([gid](group* e, char* b, size_t n, group** r) { return ::getgrgid_r(gid, e, b, n, r); },
                &into->entry, &into->buffer);
}

std::vector<gid_t> GroupsOfAccount(const char* name, gid_t gid) {
  int count = 16;
  std::vector<gid_t> groups;
  for (int tries = 0; tries < 8; ++tries) {
    groups.resize(static_cast<size_t>(count));
    int n = count;
    if (::getgrouplist(name, gid, groups.data(), &n) >= 0) {
      groups.resize(static_cast<size_t>(n));
      return groups;
    }
    // A failed call normally leaves the needed count in n, say 40 for 16 slots; if n did not grow,
    // doubling still makes progress.
    count = n > count ? n : count * 2;
  }
  return {gid};
}

// An account that has gid as its own group and is also listed by name appears twice.
std::vector<uid_t> MembersOfGroup(gid_t gid) {
  std::vector<uid_t> members;
  GroupEntry group;
  if (const struct group* g = GroupById(gid, &group); g != nullptr && g->gr_mem != nullptr) {
    for (char** name = g->gr_mem; *name != nullptr; ++name) {
      UserEntry user;
      if (const passwd* pw = UserByName(*name, &user); pw != nullptr) members.push_back(pw->pw_uid);
    }
  }
  // Held until endpwent, since another walk's setpwent would rewind this one midway.
  const std::lock_guard<std::mutex> one(EnumerationLock());
  ::setpwent();
  UserEntry user;
  for (;;) {
    passwd* pw = LookUp([](passwd* e, char* b, size_t n, passwd** r) { return ::getpwent_r(e, b, n, r); },
                        &user.entry, &user.buffer);
    if (pw == nullptr) break;
    if (pw->pw_gid == gid) members.push_back(pw->pw_uid);
  }
  ::endpwent();
  return members;
}
