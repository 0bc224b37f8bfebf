#include "ui/recover/recover_target.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <fstream>

#include "ui/sources/source_items.h"

namespace {

namespace fs = std::filesystem;

std::optional<uint64_t> ReadNumber(const fs::path& path) {
  std::ifstream in(path);
  uint64_t value = 0;
  if (!(in >> value)) return std::nullopt;
  return value;
}

std::string ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

bool Overlap(uint64_t aStart, uint64_t aCount, uint64_t bStart, uint64_t bCount) {
  return aStart < bStart + bCount && bStart < aStart + aCount;
}

}  // namespace

std::string RecoverFolderFromChoice(const QString& chosen) {
  std::string folder = chosen.toStdString();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::optional<FolderVolume> VolumeOfFolder(const std::string& folder) {
  struct stat st {};
  if (folder.empty() || ::stat(folder.c_str(), &st) != 0) return std::nullopt;
  std::error_code ec;
  const fs::path block = fs::path("/sys/dev/block") /
                         (std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev)));
  const fs::path node = fs::canonical(block, ec);
  if (ec) return std::nullopt;
  FolderVolume volume;
  // A partition's folder holds "partition" and "start"; its parent is the disk.
  const bool partition = fs::exists(node / "partition", ec);
  const fs::path disk = partition ? node.parent_path() : node;
  const auto size = ReadNumber(node / "size");
  const auto start = partition ? ReadNumber(node / "start") : std::optional<uint64_t>(0);
  if (auto id = IdentityOfFile("/dev/" + disk.filename().string()); id && size && start) {
    id->startSector = *start;
    id->sectorCount = *size;
    volume.disk = id;
    if (const auto bytes = ReadNumber(disk / "queue" / "logical_block_size"); bytes && *bytes >= 512)
      volume.diskSectorSize = static_cast<uint32_t>(*bytes);
  }
  const std::string backing = ReadLine(disk / "loop" / "backing_file");
  if (!backing.empty()) volume.image = IdentityOfFile(backing);
  if (!volume.disk && !volume.image) return std::nullopt;
  return volume;
}

const SourceItem* ScannedSourceHolding(const FolderVolume& volume, const SourceItems& sources) {
  for (const auto& item : sources.Items()) {
    if (!item->engine) continue;
    const SourceIdentity& id = item->identity;
    if (item->InImageFile()) {
      if (volume.image && volume.image->device == id.device && volume.image->inode == id.inode) return item.get();
      continue;
    }
    if (!volume.disk || volume.disk->device != id.device || volume.disk->inode != id.inode) continue;
    // The source's stretch is in the disk's sectors, the volume's in 512-byte units.
    const uint64_t units = volume.diskSectorSize / 512;
    if (Overlap(id.startSector * units, id.sectorCount * units, volume.disk->startSector, volume.disk->sectorCount))
      return item.get();
  }
  return nullptr;
}

const SourceItem* ScannedSourceHoldingFolder(const std::string& folder, const SourceItems& sources) {
  const auto volume = VolumeOfFolder(folder);
  return volume ? ScannedSourceHolding(*volume, sources) : nullptr;
}
