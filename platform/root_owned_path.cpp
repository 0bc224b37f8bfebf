/*
 * Judges by owner, write bits and the shared way check whether root alone controls a place.
 */
#include "platform/root_owned_path.h"

#include "platform/way_changers.h"

bool OnlyRootCanMakeIn(const struct stat& folder) {
  return folder.st_uid == 0 && (folder.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool OnlyRootCanChange(const std::string& path) {
  return !path.empty() && path[0] == '/' && OnlyRootAndCanChange(path, 0, WayEnd::Folder);
}
