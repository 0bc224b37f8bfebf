#pragma once
// Fixtures of the results tests (data side and windows): a FAT image whose deleted files carry
// hostile long names, and a small file system mounted as a recovery target.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Names that climb, hold separators, control characters and markup, or meet twice.
const std::vector<std::string>& HostileNames();

// A 16 MiB FAT16 image in `folder` with one deleted file per name (each "hostile <i>\n"); the
// SHA-256 of every file's bytes goes into *planted. Empty when mkfs.fat or mtools are missing.
std::string MakeHostileNamesImage(const std::string& folder, const std::vector<std::string>& names,
                                  std::multiset<std::string>* planted);

// After a recovery of the hostile image into `target` (a folder below `outer`): nothing was
// written outside the target, and the files in it are exactly the planted ones.
void ExpectOnlyPlantedFilesInside(const std::string& outer, const std::string& target,
                                  const std::multiset<std::string>& planted);

// A tmpfs mounted for the test at `path` (needs root rights); "ro..." mounts it read-only.
class MountedTarget;

// A folder at `path` that this process cannot write: run as root a read-only tmpfs (root
// passes permissions), otherwise a folder without write permission (given back at the end).
class UnwritableFolder {
 public:
  explicit UnwritableFolder(const std::string& path);
  ~UnwritableFolder();
  UnwritableFolder(const UnwritableFolder&) = delete;
  UnwritableFolder& operator=(const UnwritableFolder&) = delete;
  // False when no such folder could be made (tmpfs cannot be mounted here).
  bool made() const { return made_; }
  // The result code a write there meets (kWriteProtect or kAccessDenied).
  int32_t reason() const;

 private:
  std::string path_;
  std::unique_ptr<MountedTarget> mounted_;
  bool made_ = false;
};

class MountedTarget {
 public:
  MountedTarget(const std::string& path, const std::string& options);
  ~MountedTarget();
  MountedTarget(const MountedTarget&) = delete;
  MountedTarget& operator=(const MountedTarget&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};
