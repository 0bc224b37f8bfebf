/*
 * Finds the first cluster of a directory from one of its later clusters by walking FAT chains
 * forward from known first clusters. Volumes and heads are collected separately, and the FAT is
 * read only on a lookup, which first follows the heads added since that volume's previous lookup
 * and then answers from the volume's map. The volumes share one head list, and each keeps its own
 * position in it, so the list may only grow until it is reset. The FAT sector read last is kept
 * between steps, because neighbouring entries often lie in the same one.
 */
#include "engine/fat/fat_chain_heads.h"

void FatChainHeads::Reset() {
  volumes_.clear();
  heads_.clear();
  headSet_.clear();
  cachedSector_ = UINT64_MAX;
  cached_.clear();
}

bool FatChainHeads::AddVolume(const uint8_t* boot, size_t length, uint64_t bootSector,
                              uint32_t sectorBytes) {
  FatLayout layout;
  if (sectorBytes == 0 || !ParseFatLayout(boot, length, &layout)) return false;
  if (layout.kind == FatKind::kFat12) return false;  // 12-bit entries: not followed
  if (layout.bytesPerSector < sectorBytes || layout.bytesPerSector % sectorBytes != 0) return false;
  // The layout counts in the volume's sectors, the fields below in source sectors: 4096-byte
  // sectors on a 512-byte source give a factor of 8, so 32 reserved sectors become 256.
  const uint64_t factor = layout.bytesPerSector / sectorBytes;
  Volume v;
  v.fatStart = bootSector + uint64_t{layout.reservedSectors} * factor;
  v.dataArea = bootSector + uint64_t{layout.dataStartSector} * factor;
  v.sectorsPerCluster = static_cast<uint32_t>(layout.sectorsPerCluster * factor);
  v.sectorBytes = sectorBytes;
  v.kind = layout.kind;
  v.clusterCount = layout.clusterCount;
  v.rootCluster = layout.rootCluster;
  // A volume met again keeps its first entry and the map built so far; FindHead stops at the first
  // match and would not reach a second one.
  for (const Volume& known : volumes_) {
    if (known.dataArea == v.dataArea && known.sectorsPerCluster == v.sectorsPerCluster) return true;
  }
  volumes_.push_back(std::move(v));
  return true;
}

void FatChainHeads::AddHead(uint32_t cluster) {
  if (cluster >= 2 && headSet_.insert(cluster).second) heads_.push_back(cluster);
}

bool FatChainHeads::FindHead(uint64_t dataArea, uint32_t sectorsPerCluster, uint32_t cluster,
                             const ReadSectors& read, uint32_t* head) {
  for (Volume& v : volumes_) {
    if (v.dataArea != dataArea || v.sectorsPerCluster != sectorsPerCluster) continue;
    FollowNewHeads(&v, read);
    const auto it = v.headOf.find(cluster);
    if (it == v.headOf.end()) return false;
    *head = it->second;
    return true;
  }
  return false;
}

// Every head not followed yet on this volume (the root first) maps the later clusters of its
// chain to itself. A cluster already mapped ends a chain: chains of a sound FAT never meet, and
// one that meets another or itself is cut there.
void FatChainHeads::FollowNewHeads(Volume* volume, const ReadSectors& read) {
  std::vector<uint32_t> start;
  if (volume->headsFollowed == 0 && volume->rootCluster >= 2) start.push_back(volume->rootCluster);
  for (size_t i = volume->headsFollowed; i < heads_.size(); ++i) {
    if (heads_[i] != volume->rootCluster && OpensItsDirectory(*volume, heads_[i], read))
      start.push_back(heads_[i]);
  }
  // Heads that failed the check are passed over for good as well, so a later lookup does not read
  // them again.
  volume->headsFollowed = heads_.size();
  for (const uint32_t head : start) {
    uint32_t cluster = head;
    uint32_t next = 0;
    while (NextCluster(*volume, cluster, read, &next)) {
      if (next == head || volume->headOf.count(next) != 0) break;
      volume->headOf.emplace(next, head);
      cluster = next;
    }
  }
}

bool FatChainHeads::OpensItsDirectory(const Volume& volume, uint32_t head, const ReadSectors& read) {
  if (head < 2 || head - 2 >= volume.clusterCount) return false;
  std::vector<uint8_t> first;
  const uint64_t sector = volume.dataArea + uint64_t{head - 2} * volume.sectorsPerCluster;
  if (read(sector, 1, &first) != 0 || first.size() < 2 * kFatDirEntryBytes) return false;
  return IsDotDirPair(first.data()) != 0 && FatEntryCluster32(first.data()) == head;
}

bool FatChainHeads::NextCluster(const Volume& volume, uint32_t cluster, const ReadSectors& read,
                                uint32_t* next) {
  if (cluster < 2 || cluster - 2 >= volume.clusterCount) return false;
  // With 4-byte FAT32 entries and 512-byte sectors, cluster 200 has its entry at byte 800: sector
  // 1 of the FAT, byte 288.
  const uint64_t offset = FatEntryOffset(volume.kind, cluster);
  const uint64_t sector = volume.fatStart + offset / volume.sectorBytes;
  const size_t at = static_cast<size_t>(offset % volume.sectorBytes);
  if (sector != cachedSector_) {
    // Dropped before the read, so that a failed read cannot leave changed bytes under the old
    // sector number.
    cachedSector_ = UINT64_MAX;
    if (read(sector, 1, &cached_) != 0 || cached_.size() < volume.sectorBytes) return false;
    cachedSector_ = sector;
  }
  const uint32_t value = DecodeFatEntry(volume.kind, cluster, cached_.data() + at);
  if (value >= FatEndOfChain(volume.kind) || value < 2 || value - 2 >= volume.clusterCount) return false;
  *next = value;
  return true;
}
