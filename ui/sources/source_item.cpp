/*
 * Reads a file's device and inode with stat, which follows symbolic links to their target.
 */
#include "ui/sources/source_item.h"

#include <sys/stat.h>

std::optional<SourceIdentity> IdentityOfFile(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
  SourceIdentity id;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}
