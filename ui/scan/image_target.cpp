/*
 * Turns a chosen image path into a refusal message key, or null when the image may be written
 * there. ReadImageTargetFacts does the disk and volume queries, and ImageTargetRefusal then only
 * compares the collected facts with the image's size. A volume query that fails leaves its fact
 * unset and so refuses nothing, but a source disk missing from the registry counts as an overlap.
 * The name and size helpers take the partition's record when there is one and otherwise treat the
 * source as a whole disk.
 */
#include "ui/scan/image_target.h"

#include <sys/stat.h>

#include "platform/device_file.h"
#include "platform/device_identity.h"
#include "platform/disk_queries.h"
#include "platform/disk_registry.h"
#include "platform/path_parts.h"
#include "platform/safe_file_name.h"
#include "platform/text_encoding.h"
#include "services/presentation_helpers.h"
#include "services/text_format.h"

namespace {

constexpr uint64_t kFat32FileLimit = 4ull << 30;  // FAT32 holds at most 4 GiB - 1 per file
constexpr uint64_t kFat16FileLimit = 2ull << 30;

struct DiskFacts {
  std::string path;
  uint32_t sectorSize = 512;
  uint64_t length = 0;
};

// Returns nothing only when the registry does not know the disk. A disk that is registered but
// cannot be opened still gives its path, with 512-byte sectors and length 0, and OnSource works on
// with those.
std::optional<DiskFacts> ReadDiskFacts(int32_t diskIndex) {
  const auto entry = DiskRegistry::Instance().Lookup(diskIndex);
  if (!entry) return std::nullopt;
  DiskFacts facts;
  facts.path = entry->devicePath;
  DeviceFile disk;
  if (disk.OpenPhysicalDrive(diskIndex) != 0) return facts;
  facts.sectorSize = disk.SectorSize();
  if (disk.GetLength(&facts.length) != 0) facts.length = 0;
  return facts;
}

// The existing folder that will hold the file (the file itself when it exists).
std::string ExistingPathOf(const std::string& target) {
  struct stat st {};
  // stat follows links, so a link whose target is gone counts as missing and the parent folder is
  // used.
  if (::stat(target.c_str(), &st) == 0) return target;
  return ParentOfPath(target);
}

bool OnSource(const std::string& target, const ImageSource& source) {
  const int32_t disk = source.partition != nullptr
                           ? static_cast<int32_t>(source.partition->record->diskNumber)
                           : source.diskIndex;
  const auto facts = ReadDiskFacts(disk);
  if (!facts) return true;  // a disk that cannot be looked at: refuse rather than risk it
  if (source.partition == nullptr) {
    // A length of 0 means unknown here. The range is then stretched to the largest offset, so that
    // the whole disk counts as source.
    return TargetMayOverlapSource(target, facts->path, 0, facts->length ? facts->length : UINT64_MAX);
  }
  // The record counts in sectors and the overlap test is given bytes: a start of 2048 with
  // 512-byte sectors becomes 1048576.
  const PartitionRecord& r = *source.partition->record;
  return TargetMayOverlapSource(target, facts->path, r.startOffset * facts->sectorSize,
                                r.length * facts->sectorSize);
}

}  // namespace

std::string ProposedImageName(const ImageSource& source) {
  if (source.partition == nullptr || !source.partition->record) {
    // Disks are indexed from 0 but shown from 1: index 0 gives "Physical Disk 1".
    return FormatText("Physical Disk %d", {source.diskIndex + 1});
  }
  const PartitionRecord& r = *source.partition->record;
  const std::string fileSystem = CharFieldToString(r.fileSystemName, sizeof r.fileSystemName);
  // Capped before the cast, because a larger unsigned size would turn negative.
  const std::string size = FormatSize(static_cast<int64_t>(std::min<uint64_t>(r.totalBytes, INT64_MAX)));
  // driveLetter holds either a letter or a running number, so the value 3 must be formatted as a
  // number and not as a character.
  const std::string name =
      HasDriveLetter(r) ? FormatText("%C (%s, %s)", {static_cast<char>(r.driveLetter), fileSystem, size})
                        : FormatText("%d (%s, %s)", {static_cast<unsigned>(r.driveLetter), fileSystem, size});
  return MakeSafeFileName(name);
}

uint64_t ImageSizeOf(const ImageSource& source) {
  if (source.partition != nullptr && source.partition->record) return source.partition->record->totalBytes;
  uint64_t bytes = 0;
  // With the 0 of an unknown length neither FAT limit can be reached, and only a volume with no
  // free byte is refused for space.
  return GetDiskLength(source.diskIndex, &bytes) == 0 ? bytes : 0;
}

ImageTargetFacts ReadImageTargetFacts(const std::string& targetPath, const ImageSource& source) {
  ImageTargetFacts facts;
  facts.onSource = OnSource(targetPath, source);
  const std::string existing = ExistingPathOf(targetPath);
  std::string name;
  if (GetFileSystemNameOfPath(existing, &name) == 0) facts.fileSystem = name;
  uint64_t freeBytes = 0;
  if (GetVolumeSpace(existing, nullptr, &freeBytes) == 0) facts.freeBytes = freeBytes;
  return facts;
}

const char* ImageTargetRefusal(const ImageTargetFacts& facts, uint64_t imageBytes) {
  if (facts.onSource) return "MSG0218";
  std::string fs = facts.fileSystem;
  // The cast to unsigned char is needed because toupper is undefined for negative char values.
  for (char& c : fs) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Whole names: exFAT has no such limit.
  if (fs == "FAT32" && imageBytes >= kFat32FileLimit) return "MSG0220";
  // The limit itself is refused: 2147483648 bytes do not pass, 2147483647 do.
  if ((fs == "FAT" || fs == "FAT12" || fs == "FAT16") && imageBytes >= kFat16FileLimit)
    return "MSG0219";
  // Equality refuses too, so an image of 1000 bytes needs at least 1001 free. An unset value skips
  // the test, while a known 0 refuses.
  if (facts.freeBytes && *facts.freeBytes <= imageBytes) return "MSG0221";
  return nullptr;
}
