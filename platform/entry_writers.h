#pragma once
// Who may write an entry (for a folder: add, rename and remove its entries), read from its POSIX
// access ACL: a named user or group with write shows in the mode bits only as the group's
// bits, as if the file's group had it.
#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

struct EntryWriters {
  bool known = false;         // false: the ACL could not be read, so anyone may, for all we know
  uid_t owner = 0;            // who may always (and may change the rest)
  std::vector<uid_t> users;   // named in an entry with write that the mask lets through
  std::vector<gid_t> groups;  // the entry's own group and named groups, likewise
  bool others = false;        // everyone
};

// The writers of the entry open at `fd` (O_PATH is enough) with the facts `st`: its ACL where
// the file system keeps one, its mode bits where it keeps none.
EntryWriters ReadEntryWriters(int fd, const struct stat& st);
