#pragma once
// The per-user data folder of the program: "CorvFileRecovery" under the XDG data home, with the
// engine's "ScanLog" inside. Both are private to the user (mode 0700).
#include <cstdint>
#include <string>

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::string GetDataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config: the user's own settings.
std::string GetConfigHome();
// <data home>/CorvFileRecovery (not created).
std::string GetDataFolder();
// <data folder>/ScanLog (not created).
std::string GetScanLogFolder();

// Creates the data folder and ScanLog when missing. 0 or the error.
int32_t CreateScanLogFolder();

// Creates a folder and its missing parents; new folders get mode 0700. An existing folder is
// success; an existing non-folder gives kAlreadyExists.
int32_t CreateFolderWithParents(const std::string& path);
