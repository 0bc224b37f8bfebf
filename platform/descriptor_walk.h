#pragma once
// Walking down folders of ours through descriptors: each folder is opened relative to the one
// above it with O_NOFOLLOW, so a link planted in the path (into a folder the program writes,
// perhaps as root) leads nowhere.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/entry_writers.h"

struct FolderWalk {
  int fd = -1;            // the last folder reached, the caller's to close; -1 on failure
  int32_t error = 0;      // 0, or why the walk stopped
  std::string stoppedAt;  // on failure, the components walked up to the one that failed
  std::vector<std::string> made;  // the folders this walk made, as walked from `from`, in order
};

// Opens the folders of `relative` (split at '/'; empty parts and "." skipped) one by one from
// `from`, which stays open and the caller's; nothing to walk gives `from` opened again. With
// `create`, a missing folder is made with `mode` (less the umask). A ".." is refused
// (kAccessDenied): nothing climbs above `from`. A link gives kStoppedOnSymlink; something
// else in the way kAlreadyExists when creating, kPathNotFound when not; any other failure
// its errno's code. What is made is the making identity's (see ScopedFileIdentity).
FolderWalk WalkFolders(int from, const std::string& relative, bool create, mode_t mode);

// One entry met on the way to a folder, and the folder that holds it.
struct WayStep {
  struct stat folder {};        // the folder the entry is in
  EntryWriters folderWriters;   // who may add, rename and remove entries in that folder
  struct stat entry {};         // the entry itself, a link not followed; st_mode 0: it is missing
};

struct WayWalk {
  int fd = -1;             // O_PATH descriptor of the last existing folder reached (or the file), the caller's
  int32_t error = 0;       // 0, or why the walk stopped (fd is then -1)
  std::string missing;     // the parts still to be made below fd, '/'-joined; "" when it exists
  struct stat reached {};  // the facts of fd
  EntryWriters reachedWriters;  // who may write what fd is
  bool endsInFile = false;      // fd is a file, not a folder (WayEnd::FolderOrFile)
  bool fileInTheWay = false;    // stopped at a file where a folder was to be (the last step)
  std::vector<WayStep> steps;   // every entry met, links and the first missing part included
};

// What the way may end in: a folder (something else in the way is kPathNotFound), or for a
// program's file, a file too.
enum class WayEnd { Folder, FolderOrFile };

// Walks the absolute `path` from "/" one entry at a time, each opened relative to the folder
// before it without following it: a link met is read through its own descriptor and its target
// walked in its place (at most kMaxWayLinks, then ELOOP's error). A ".." goes back to the
// folder before, or out of the parts still to be made. Nothing is made; nothing is resolved by
// a name twice, so what the steps tell is what fd is. Who may write each folder met, and what
// the way reaches, is read through its descriptor on the way (see ReadEntryWriters).
constexpr int kMaxWayLinks = 40;  // as the system's own loop limit
WayWalk WalkWay(const std::string& path, WayEnd end = WayEnd::Folder);
