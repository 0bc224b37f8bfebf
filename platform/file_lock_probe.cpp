#include "platform/file_lock_probe.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// As the kernel names a file there: major and minor of its device in hex, the inode in decimal.
std::string FileKey(dev_t device, ino_t inode) {
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", ::major(device), ::minor(device),
                static_cast<unsigned long long>(inode));
  return key;
}

// "<n>: FLOCK  ADVISORY  WRITE <pid> <maj>:<min>:<inode> 0 EOF". A waiter's line has "->"
// after the number, which moves the file out of its place: it holds nothing.
bool IsLockOn(const std::string& line, const std::string& key) {
  std::istringstream fields(line);
  std::string number, type, kind, mode, pid, file;
  return fields >> number >> type >> kind >> mode >> pid >> file && file == key;
}

}  // namespace

LockSight SeeFileLock(dev_t device, ino_t inode) {
  std::ifstream list("/proc/locks");
  if (!list) return LockSight::kUnknown;
  const std::string key = FileKey(device, inode);
  for (std::string line; std::getline(list, line);)
    if (IsLockOn(line, key)) return LockSight::kHeld;
  return list.bad() ? LockSight::kUnknown : LockSight::kFree;
}
