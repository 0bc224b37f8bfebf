#include "platform/entry_writers.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <string>
#include <utility>

namespace {

EntryWriters FromModeBits(const struct stat& st) {
  EntryWriters writers;
  writers.known = true;
  writers.owner = st.st_uid;
  if ((st.st_mode & S_IWGRP) != 0) writers.groups.push_back(st.st_gid);
  writers.others = (st.st_mode & S_IWOTH) != 0;
  return writers;
}

bool Writes(acl_entry_t entry) {
  acl_permset_t permissions = nullptr;
  return acl_get_permset(entry, &permissions) == 0 && acl_get_perm(permissions, ACL_WRITE) == 1;
}

// The user or group an entry names; false when it names none.
template <typename Id>
bool NamedId(acl_entry_t entry, Id* id) {
  void* qualifier = acl_get_qualifier(entry);
  if (qualifier == nullptr) return false;
  *id = *static_cast<Id*>(qualifier);
  acl_free(qualifier);
  return true;
}

// The entries that the mask limits: a named user, the owning group, a named group.
struct Masked {
  std::vector<uid_t> users;
  std::vector<gid_t> groups;
};

bool ReadAcl(acl_t acl, const struct stat& st, EntryWriters* writers) {
  Masked masked;
  bool maskWrites = true;  // a minimal ACL has no mask
  acl_entry_t entry = nullptr;
  for (int which = ACL_FIRST_ENTRY;; which = ACL_NEXT_ENTRY) {
    const int got = acl_get_entry(acl, which, &entry);
    if (got == 0) break;
    if (got < 0) return false;
    acl_tag_t tag = ACL_UNDEFINED_TAG;
    if (acl_get_tag_type(entry, &tag) != 0) return false;
    switch (tag) {
      case ACL_USER: {
        uid_t uid = 0;
        if (!NamedId(entry, &uid)) return false;
        if (Writes(entry)) masked.users.push_back(uid);
        break;
      }
      case ACL_GROUP_OBJ:
        if (Writes(entry)) masked.groups.push_back(st.st_gid);
        break;
      case ACL_GROUP: {
        gid_t gid = 0;
        if (!NamedId(entry, &gid)) return false;
        if (Writes(entry)) masked.groups.push_back(gid);
        break;
      }
      case ACL_MASK:
        maskWrites = Writes(entry);
        break;
      case ACL_OTHER:
        writers->others = Writes(entry);
        break;
      default:  // the owner's entry: the owner may change the ACL whatever it says
        break;
    }
  }
  if (maskWrites) {
    writers->users = std::move(masked.users);
    writers->groups = std::move(masked.groups);
  }
  return true;
}

}  // namespace

EntryWriters ReadEntryWriters(int fd, const struct stat& st) {
  // The descriptor's own file through /proc: an O_PATH descriptor has no extended attributes
  // of its own to ask, and the name of the entry is never looked up again.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const acl_t acl = acl_get_file(self.c_str(), ACL_TYPE_ACCESS);
  if (acl == nullptr) return errno == ENOTSUP ? FromModeBits(st) : EntryWriters();
  EntryWriters writers;
  writers.owner = st.st_uid;
  writers.known = ReadAcl(acl, st, &writers);
  acl_free(acl);
  if (!writers.known) return EntryWriters();
  return writers;
}
