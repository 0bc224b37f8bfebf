#pragma once
// Whether some process holds a lock on a file, asked without opening it: a lock file that only
// its owner may open (so nobody else can hold it and stand in the owner's way) is still seen
// held by everyone else. The kernel lists every lock it holds, with its file, in /proc/locks.
#include <sys/types.h>

enum class LockSight {
  kHeld,     // some process holds a lock on it
  kFree,     // no such lock
  kUnknown,  // the kernel's list could not be read
};

// The file with these identifiers (st_dev, st_ino).
LockSight SeeFileLock(dev_t device, ino_t inode);
