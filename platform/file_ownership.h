#pragma once
// Files that a process with root rights writes into a user's folder are given to that
// folder's owner, so the user can move and delete what was recovered.
#include <cstdint>
#include <string>

// True when the process runs with root rights.
bool RunningAsRoot();

// The owner of `folder` (following it, as the user chose it). False when it cannot be read.
bool FolderOwner(const std::string& folder, uint32_t* uid, uint32_t* gid);

// Gives `path` (never following a symbolic link) and, for a folder, everything below it to
// uid:gid. 0, or the error of the first entry that could not be changed.
int32_t GiveTreeTo(const std::string& path, uint32_t uid, uint32_t gid);
