#pragma once
// Which directory a later cluster of a directory belongs to, from the FAT of a volume whose
// boot sector was met. A directory's later clusters carry no "." entry, and where they hold no
// sub-folder either, nothing in them names their directory; a live directory's FAT chain does.
// A head is taken only when its own first sector opens a sub-directory whose "." names it (or
// it is the volume's root); a chain that meets another or itself is cut there.
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/structures/fat_structures.h"

class FatChainHeads {
 public:
  // Reads `count` sectors of the source from `sector`; 0 and the bytes, or an error.
  using ReadSectors = std::function<int32_t(uint64_t sector, uint32_t count, std::vector<uint8_t>* out)>;

  void Reset();
  // A FAT16 or FAT32 boot sector at `bootSector` of a source with `sectorBytes`-byte sectors;
  // false when it describes no such volume (or one in sectors smaller than the source's).
  bool AddVolume(const uint8_t* boot, size_t length, uint64_t bootSector, uint32_t sectorBytes);
  // The first cluster of a directory met on some volume.
  void AddHead(uint32_t cluster);
  // The first cluster of the directory whose chain holds `cluster`, on the volume whose data
  // area starts at `dataArea` with clusters of `sectorsPerCluster` source sectors.
  bool FindHead(uint64_t dataArea, uint32_t sectorsPerCluster, uint32_t cluster,
                const ReadSectors& read, uint32_t* head);

 private:
  struct Volume {
    uint64_t fatStart = 0;  // source sector
    uint64_t dataArea = 0;
    uint32_t sectorsPerCluster = 0;
    uint32_t sectorBytes = 0;
    FatKind kind = FatKind::kFat32;
    uint32_t clusterCount = 0;
    uint32_t rootCluster = 0;  // 0 on FAT16
    size_t headsFollowed = 0;
    std::unordered_map<uint32_t, uint32_t> headOf;  // later cluster -> first cluster
  };

  void FollowNewHeads(Volume* volume, const ReadSectors& read);
  bool OpensItsDirectory(const Volume& volume, uint32_t head, const ReadSectors& read);
  bool NextCluster(const Volume& volume, uint32_t cluster, const ReadSectors& read,
                   uint32_t* next);

  std::vector<Volume> volumes_;
  std::vector<uint32_t> heads_;
  std::unordered_set<uint32_t> headSet_;
  // The FAT sector read last.
  uint64_t cachedSector_ = UINT64_MAX;
  std::vector<uint8_t> cached_;
};
