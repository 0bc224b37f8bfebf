/*
 * Describes the source to recover from, a disk range or an image file, and starts the recovery of
 * a single record. Recover splits the destination into folder and name, works out how many
 * separators it has beyond the caller's count, and passes all of it to RecoverIntoNewOutput, whose
 * result it returns.
 */
#include "engine/core/file_recovery_parse.h"

#include <utility>

#include "engine/core/recovery_output.h"
#include "platform/safe_file_name.h"

int32_t CountPathSeparators(const std::string& path, uint32_t* count) {
  if (count == nullptr) return winerr::kInvalidParameter;
  *count = CountPathSeparators(path);
  return winerr::kSuccess;
}

uint32_t CountPathSeparators(const std::string& path) {
  uint32_t n = 0;
  // The last character is left out, so a closing slash adds no level: "/out/a/" counts 2. Writing
  // i + 1 keeps an empty path from wrapping size() - 1.
  for (size_t i = 0; i + 1 < path.size(); ++i) {
    if (path[i] == '\\' || path[i] == '/') ++n;
  }
  return n;
}

SharedSource DiskSource(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                        uint16_t driveLetter) {
  SharedSource source;
  source.diskIndex = diskIndex;
  source.startSector = startSector;
  source.sectorCount = sectorCount;
  source.driveLetter = driveLetter;
  return source;
}

SharedSource ImageFileSource(const std::string& imagePath, uint16_t driveLetter) {
  SharedSource source;
  source.imagePath = imagePath;
  source.driveLetter = driveLetter;
  return source;
}

namespace {

// The folder and the name a destination path names. One built as folder + "/" + the record's
// own name keeps that name whole: a name from a disk may hold "/" or "..", which the creation
// makes harmless, so that it never reaches into another folder.
void SplitDestination(std::string destination, const std::string& recordName,
                      std::string* folder, std::string* name) {
  destination = WithoutTrailingSlashes(std::move(destination));
  if (destination == recordName) {
    *folder = std::string();
    *name = recordName;
    return;
  }
  size_t cut = std::string::npos;
  const size_t tail = recordName.size() + 1;
  if (!recordName.empty() && destination.size() >= tail &&
      destination.compare(destination.size() - tail, tail, "/" + recordName) == 0) {
    // For "/out/a/b" and the record name "a/b", tail is 4 and cut is 4: folder "/out", name "a/b".
    // Cutting at the last slash would give the folder "/out/a" instead.
    cut = destination.size() - tail;
    *name = recordName;
  } else {
    // A destination that does not end in the record's name is cut at its last slash; a cut at 0
    // keeps "/" as the folder, since an empty one means no folder was given.
    cut = destination.rfind('/');
    *name = cut == std::string::npos ? destination : destination.substr(cut + 1);
  }
  *folder = cut == std::string::npos ? std::string() : (cut == 0 ? "/" : destination.substr(0, cut));
}

}  // namespace

int32_t IFileRecoveryParse::Recover(const FoundFileRecord* record, const std::string& destination,
                                    uint32_t separatorCount) {
  if (record == nullptr || destination.empty()) return winerr::kInvalidParameter;
  std::string folder, name;
  SplitDestination(destination, RecordName(*record), &folder, &name);
  const uint32_t separators = CountPathSeparators(destination);
  // Unsigned subtraction would wrap when the destination has fewer separators than the caller's
  // count, so that case gives 0; 5 against 3 gives 2.
  const uint32_t depth = separators > separatorCount ? separators - separatorCount : 0;
  return RecoverIntoNewOutput(this, *record, folder, name, depth, nullptr);
}
