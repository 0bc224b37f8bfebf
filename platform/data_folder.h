#pragma once
// The per-user data folder of the program: "CorvFileRecovery" under the XDG data home, with the
// engine's "ScanLog" inside. Both are private to the user (mode 0700).
#include <cstdint>
#include <string>
#include <vector>

// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share. Run as root, that folder
// only when no other user can change it or a folder above it (see OnlyRootCanChange), else
// root's own ~/.local/share; started through pkexec, always the effective user's own. Decided
// at the first call and kept for the process (every folder below comes from it), as long as
// the environment it was decided from stays as it was.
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
// success; an existing non-folder gives kAlreadyExists. Below the data home the same rules as
// OpenOwnFolder hold: a link in the path is refused (kStoppedOnSymlink).
// A folder made here is a new entry in its parent, which must reach the disk before anything
// kept in it counts as kept. Without `newEntriesIn` those parents are synced before the
// return; with it they are added there (once each) for the caller to sync after its own files,
// so the waits share one commit. A folder that already existed was made durable when made.
int32_t CreateFolderWithParents(const std::string& path,
                                std::vector<std::string>* newEntriesIn = nullptr);

// Opens a folder of ours through descriptors. The data home and everything above it are taken
// as the user set them up (links followed); every component below the data home must be a real
// folder, never a link (kStoppedOnSymlink). A path outside the data home is opened from its
// parent folder the same way, so only its last component is checked. With `create`, missing
// folders are made (mode 0700). The descriptor, or -1 and *error. `newEntriesIn`, when given,
// gets the folders that a folder was made in (see CreateFolderWithParents).
int OpenOwnFolder(const std::string& path, bool create, int32_t* error,
                  std::vector<std::string>* newEntriesIn = nullptr);
// The folder holding `path`, opened as OpenOwnFolder does (without creating), and the last
// component's name in *name.
int OpenOwnParent(const std::string& path, std::string* name, int32_t* error);

// Makes a rename or a new entry in a folder of ours (opened as OpenOwnFolder opens it) durable.
int32_t SyncFolder(const std::string& folder);

// A folder of ours held open for the life of the object (opened as OpenOwnFolder opens it), so
// the entries directly in it are reached through its descriptor alone: a link put in the place
// of the folder, or of one above it, after the open changes nothing.
class OwnFolder {
 public:
  // With `create`, missing folders are made, and made durable, as CreateFolderWithParents does.
  OwnFolder(const std::string& path, bool create);
  ~OwnFolder();
  OwnFolder(const OwnFolder&) = delete;
  OwnFolder& operator=(const OwnFolder&) = delete;
  int fd() const { return fd_; }
  // 0 when the folder is open, else why not (every call below then gives it too).
  int32_t error() const { return error_; }
  // Removes the entry `name`: a file, or a link itself; never a folder. 0 or the error
  // (kFileNotFound when nothing has the name; kInvalidName for anything but one name).
  int32_t Remove(const std::string& name) const;
  // Renames the entry `from` over `to`, both in this folder.
  int32_t Rename(const std::string& from, const std::string& to) const;

 private:
  int fd_ = -1;
  int32_t error_ = 0;
};
