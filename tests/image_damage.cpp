/*
 * Damages FAT and NTFS disk images in place, driven by a seed, and makes small name edits in them.
 * ApplyDamage opens the file as ImageBytes, seeds one random generator from the seed and the
 * damage name, and passes both to the FAT or NTFS routine chosen by the image info. Both routines
 * are a chain of name tests. The blunt damages overwrite byte ranges, while the structured ones go
 * through FatImage, which caches the first FAT, or NtfsRecordEdit, which must be valid before it
 * is edited and saved. The random generator is shared by all helpers, so the order of draws
 * decides what a given seed produces. The name editors at the end work without image info and take
 * the layout from the boot sector.
 */
#include "image_damage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/stat.h>

#include "platform/text_encoding.h"

// ---------------------------------------------------------------- raw bytes

ImageBytes::ImageBytes(const std::string& path) : path_(path) {
  // The size is taken once here and afterwards changes only through Truncate. Write and FlipBits
  // rely on it as the end of the image.
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  size_ = static_cast<uint64_t>(st.st_size);
}

// Returns exactly length bytes whatever the file holds, so callers can index the result without
// checking its size. The file is opened anew for each call, so a read sees what earlier writes
// left.
std::vector<uint8_t> ImageBytes::Read(uint64_t offset, size_t length) const {
  std::vector<uint8_t> bytes(length, 0);
  const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path_);
  size_t done = 0;
  while (done < length) {
    // pread may deliver fewer bytes than asked for, so the loop continues from the bytes already
    // done.
    const ssize_t n = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n <= 0) break;  // past the end: zeros
    done += static_cast<size_t>(n);
  }
  close(fd);
  return bytes;
}

// Never makes the image longer: a write that starts at or past the end does nothing, and one that
// crosses the end is cut. With a size of 1000, 512 bytes at offset 900 become 100 bytes.
void ImageBytes::Write(uint64_t offset, const std::vector<uint8_t>& bytes) {
  if (offset >= size_) return;
  const size_t length = static_cast<size_t>(std::min<uint64_t>(bytes.size(), size_ - offset));
  const int fd = open(path_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path_);
  const ssize_t n = pwrite(fd, bytes.data(), length, static_cast<off_t>(offset));
  close(fd);
  if (n != static_cast<ssize_t>(length)) throw std::runtime_error("cannot write " + path_);
}

void ImageBytes::Truncate(uint64_t length) {
  if (truncate(path_.c_str(), static_cast<off_t>(length)) != 0)
    throw std::runtime_error("cannot truncate " + path_);
  // Without this, later writes would still be clipped to the old size and would grow the file
  // again.
  size_ = length;
}

// Loads the whole image into memory and returns the match offsets in rising order.
std::vector<uint64_t> FindBytes(const ImageBytes& image, const std::vector<uint8_t>& needle) {
  std::vector<uint64_t> hits;
  // std::search finds an empty needle at every position it is asked about, so an empty needle is
  // answered with no hits.
  if (needle.empty()) return hits;
  const std::vector<uint8_t> all = image.Read(0, static_cast<size_t>(image.size()));
  auto it = all.begin();
  while ((it = std::search(it, all.end(), needle.begin(), needle.end())) != all.end()) {
    hits.push_back(static_cast<uint64_t>(it - all.begin()));
    // Moving on by one byte instead of the needle's length also finds overlapping matches: "aa" in
    // "aaa" gives offsets 0 and 1.
    ++it;
  }
  return hits;
}

namespace {

// These helpers read and write little-endian values byte by byte, so they work at odd offsets and
// on any host. They do no bounds checks; the caller makes sure that the bytes exist.
uint16_t Get16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | static_cast<uint32_t>(Get16(b, at + 2)) << 16;
}
void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) {
  Put32(b, at, static_cast<uint32_t>(v));
  Put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

// Base 0 lets the value be decimal or 0x-prefixed hex. A missing key throws with its name in the
// message; text that is no number makes stoull throw.
uint64_t InfoNumber(const std::map<std::string, std::string>& info, const std::string& key) {
  const auto it = info.find(key);
  if (it == info.end()) throw std::runtime_error("image info lacks " + key);
  return std::stoull(it->second, nullptr, 0);
}

// Takes one draw per byte and keeps its low 8 bits, so n bytes advance the shared generator by n
// steps.
std::vector<uint8_t> RandomBytes(std::mt19937_64& rng, size_t n) {
  std::vector<uint8_t> b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// The draw lies in [0, 1), so p = 1.0 accepts everything and p = 0 nothing. Callers that test
// another condition first draw only for the candidates that pass it.
bool Chance(std::mt19937_64& rng, double p) {
  return std::uniform_real_distribution<double>(0, 1)(rng) < p;
}

// Gives a value from 0 to n - 1. For n = 0 it returns 0 without a draw, which avoids a division by
// zero.
uint64_t Below(std::mt19937_64& rng, uint64_t n) { return n == 0 ? 0 : rng() % n; }

// Flips single bits at random places in [from, to), with the end clipped to the image. The result
// is the number of flips made, not of bits that differ: the same bit can be drawn twice and flip
// back.
int FlipBits(ImageBytes* image, std::mt19937_64& rng, uint64_t from, uint64_t to, int flips) {
  to = std::min(to, image->size());
  if (to <= from) return 0;
  for (int i = 0; i < flips; ++i) {
    const uint64_t at = from + Below(rng, to - from);
    std::vector<uint8_t> b = image->Read(at, 1);
    b[0] ^= static_cast<uint8_t>(1u << Below(rng, 8));
    image->Write(at, b);
  }
  return flips;
}

// ---------------------------------------------------------------- FAT

struct FatLayout {
  uint32_t bps = 512;
  uint32_t spc = 1;
  uint64_t reserved = 0;
  uint32_t fatCount = 2;
  uint64_t fatSectors = 0;
  uint64_t rootSectors = 0;
  uint64_t firstData = 0;
  uint32_t clusters = 0;
  bool fat32 = false;
  uint32_t rootCluster = 0;

  uint64_t FatOffset(uint32_t copy) const { return (reserved + copy * fatSectors) * bps; }
  uint64_t RootOffset() const { return (reserved + fatCount * fatSectors) * bps; }
  // Data clusters are numbered from 2, so c must be at least 2 or the subtraction wraps. With
  // firstData 100, spc 4 and bps 512, cluster 5 starts at (100 + 3 * 4) * 512 = 57344.
  uint64_t ClusterOffset(uint32_t c) const { return (firstData + uint64_t{c - 2} * spc) * bps; }
  uint32_t ClusterBytes() const { return bps * spc; }
  uint32_t EntryBytes() const { return fat32 ? 4 : 2; }
  // The lowest value that marks the end of a chain; everything from here up counts as an end too,
  // see IsEnd.
  uint32_t EndOfChain() const { return fat32 ? 0x0FFFFFF8u : 0xFFF8u; }
  // With 100 clusters the valid numbers are 2 to 101.
  bool IsData(uint32_t c) const { return c >= 2 && c < clusters + 2; }
};

FatLayout ReadFatLayout(const std::map<std::string, std::string>& info) {
  FatLayout l;
  l.bps = static_cast<uint32_t>(InfoNumber(info, "sector_size"));
  // The info gives the cluster size in bytes, the layout wants sectors: 4096 / 512 = 8.
  l.spc = static_cast<uint32_t>(InfoNumber(info, "cluster_size") / l.bps);
  l.reserved = InfoNumber(info, "reserved_sectors");
  l.fatCount = static_cast<uint32_t>(InfoNumber(info, "fat_count"));
  l.fatSectors = InfoNumber(info, "fat_sectors");
  l.rootSectors = InfoNumber(info, "root_dir_sectors");
  l.firstData = InfoNumber(info, "first_data_sector");
  l.clusters = static_cast<uint32_t>(InfoNumber(info, "cluster_count"));
  l.fat32 = info.at("fs") == "FAT32";
  // Only FAT32 keeps its root directory in a cluster chain, so the key is required only there. On
  // FAT16 the root cluster stays 0.
  if (l.fat32) l.rootCluster = static_cast<uint32_t>(InfoNumber(info, "root_cluster"));
  return l;
}

// Walks and edits the FAT and the directories of an image. Lookups use a cached copy of the first
// FAT, while directory entries are read from the image each time. FAT bytes written through
// ImageBytes directly do not show up in the cache, so link edits must go through SetNext.
class FatImage {
 public:
  FatImage(ImageBytes* image, const FatLayout& layout)
      : image_(image), l_(layout),
        fat_(image->Read(layout.FatOffset(0), static_cast<size_t>(layout.fatSectors * layout.bps))) {}

  const FatLayout& layout() const { return l_; }

  // Returns the link stored for cluster c, or 0, the value of a free cluster, when c lies past the
  // table. On FAT32 only the low 28 bits are the link; the top 4 are reserved and masked off.
  uint32_t Next(uint32_t c) const {
    const size_t at = size_t{c} * l_.EntryBytes();
    if (at + l_.EntryBytes() > fat_.size()) return 0;
    return l_.fat32 ? Get32(fat_, at) & 0x0FFFFFFFu : Get16(fat_, at);
  }

  // Sets an entry in every FAT copy.
  void SetNext(uint32_t c, uint32_t value) {
    const size_t at = size_t{c} * l_.EntryBytes();
    if (at + l_.EntryBytes() > fat_.size()) return;
    std::vector<uint8_t> b(l_.EntryBytes());
    if (l_.fat32) {
      // The reserved top 4 bits keep their old value: an old entry of 0x10000005 set to 9 becomes
      // 0x10000009.
      Put32(b, 0, (Get32(fat_, at) & 0xF0000000u) | (value & 0x0FFFFFFFu));
    } else {
      Put16(b, 0, static_cast<uint16_t>(value));
    }
    // The cache has to follow the image, or later Next and Chain calls would still see the old
    // link.
    std::copy(b.begin(), b.end(), fat_.begin() + static_cast<std::ptrdiff_t>(at));
    for (uint32_t copy = 0; copy < l_.fatCount; ++copy) image_->Write(l_.FatOffset(copy) + at, b);
  }

  bool IsEnd(uint32_t v) const { return v >= l_.EndOfChain(); }

  // The clusters of a chain, stopping at a loop or a value out of range.
  std::vector<uint32_t> Chain(uint32_t first) const {
    std::vector<uint32_t> chain;
    std::set<uint32_t> seen;
    // The insert fails on a cluster seen before, which ends the walk on a looped chain. End marks,
    // 0, 1 and the bad-cluster mark fail IsData, so the last real cluster is the last one listed.
    for (uint32_t c = first; l_.IsData(c) && seen.insert(c).second; c = Next(c)) chain.push_back(c);
    return chain;
  }

  struct Dir {
    uint32_t firstCluster;          // 0: the FAT16 root region
    std::vector<uint64_t> slots;    // offset of every 32-byte entry in order
  };

  // Every directory reachable from the root (deleted folders by their first cluster only).
  std::vector<Dir> Directories() const {
    std::vector<Dir> dirs;
    std::set<uint32_t> seen;
    // Works as a stack of first clusters, each with a flag for live folders. Cluster 0 stands for
    // the FAT16 root, which lies in a fixed region outside the data clusters.
    std::vector<std::pair<uint32_t, bool>> pending{{l_.fat32 ? l_.rootCluster : 0u, true}};
    // The cap bounds the walk when damaged entries look like very many folders.
    while (!pending.empty() && dirs.size() < 4096) {
      const auto [first, live] = pending.back();
      pending.pop_back();
      // Folders that point back to an ancestor or to themselves are visited once, so the walk ends
      // on cyclic trees.
      if (!seen.insert(first).second) continue;
      Dir dir{first, {}};
      if (first == 0) {
        for (uint64_t i = 0; i < l_.rootSectors * l_.bps / 32; ++i) dir.slots.push_back(l_.RootOffset() + i * 32);
      } else {
        // Deleting a folder frees its FAT links, so the chain can't be followed any more; only the
        // first cluster, named by the entry, is still known.
        std::vector<uint32_t> clusters = live ? Chain(first) : std::vector<uint32_t>{first};
        if (clusters.empty()) continue;
        for (uint32_t c : clusters)
          for (uint32_t i = 0; i < l_.ClusterBytes() / 32; ++i) dir.slots.push_back(l_.ClusterOffset(c) + i * 32);
      }
      for (uint64_t slot : dir.slots) {
        const std::vector<uint8_t> e = image_->Read(slot, 32);
        // A first byte of 0 marks the end of the used entries. The slot list still holds the slots
        // after it, so callers that go through the slots repeat this test.
        if (e[0] == 0) break;
        // Long-name entries carry attribute 0x0F, and 0x10 marks a folder. Names starting with a
        // dot are the "." and ".." links, which would only lead back to folders already known.
        if (e[11] == 0x0F || !(e[11] & 0x10) || e[0] == '.') continue;
        const uint32_t c = EntryCluster(e);
        if (l_.IsData(c)) pending.push_back({c, e[0] != 0xE5});
      }
      dirs.push_back(std::move(dir));
    }
    return dirs;
  }

  // The first cluster is split in a directory entry: the low half at offset 26, the high half at
  // offset 20. SetEntryCluster writes the same two places.
  static uint32_t EntryCluster(const std::vector<uint8_t>& e) {
    return static_cast<uint32_t>(Get16(e, 26)) | static_cast<uint32_t>(Get16(e, 20)) << 16;
  }
  static void SetEntryCluster(std::vector<uint8_t>& e, uint32_t c) {
    Put16(e, 26, static_cast<uint16_t>(c));
    Put16(e, 20, static_cast<uint16_t>(c >> 16));
  }

  // Offsets of the used short entries (live and deleted) of every directory.
  std::vector<uint64_t> ShortEntries() const {
    std::vector<uint64_t> out;
    for (const Dir& d : Directories()) {
      for (uint64_t slot : d.slots) {
        const std::vector<uint8_t> e = image_->Read(slot, 32);
        if (e[0] == 0) break;
        // Volume labels pass this test as well, so callers that want plain files must look at the
        // attribute byte themselves.
        if (e[11] != 0x0F && e[0] != '.') out.push_back(slot);
      }
    }
    return out;
  }

  // Collects the slots of long-name parts, deleted ones included, since only the attribute byte is
  // tested.
  std::vector<uint64_t> LongEntries() const {
    std::vector<uint64_t> out;
    for (const Dir& d : Directories()) {
      for (uint64_t slot : d.slots) {
        const std::vector<uint8_t> e = image_->Read(slot, 32);
        if (e[0] == 0) break;
        if (e[11] == 0x0F) out.push_back(slot);
      }
    }
    return out;
  }

 private:
  ImageBytes* image_;
  FatLayout l_;
  std::vector<uint8_t> fat_;
};

int FatDamage(ImageBytes* image, const std::map<std::string, std::string>& info,
              const std::string& damage, std::mt19937_64& rng) {
  const FatLayout l = ReadFatLayout(info);
  // Covers the boot area, the FATs, a FAT16 root region and the first 64 data clusters, so that
  // random damage hits file system structures often instead of landing mostly in file contents.
  const uint64_t metaEnd = l.firstData * l.bps + 64 * l.ClusterBytes();
  const uint64_t fatBytes = l.fatSectors * l.bps;
  // The FAT is read before any damage, so the structured cases below see the links as they were at
  // the start, plus their own SetNext changes.
  FatImage fat(image, l);
  int changed = 0;

  // Most flips go to the metadata, the rest anywhere in the image.
  if (damage == "bitflips") return FlipBits(image, rng, 0, metaEnd, 400) + FlipBits(image, rng, 0, image->size(), 100);
  if (damage == "zero_boot") {
    image->Write(0, std::vector<uint8_t>(l.bps, 0));
    return 1;
  }
  if (damage == "zero_boot_and_backup") {
    image->Write(0, std::vector<uint8_t>(l.bps, 0));
    // FAT32 volumes by convention keep the backup boot sector in sector 6; FAT16 has none.
    if (l.fat32) image->Write(6 * l.bps, std::vector<uint8_t>(l.bps, 0));
    return 2;
  }
  if (damage == "random_boot") {
    image->Write(0, RandomBytes(rng, l.bps));
    return 1;
  }
  if (damage == "zero_fats") {
    for (uint32_t copy = 0; copy < l.fatCount; ++copy) image->Write(l.FatOffset(copy), std::vector<uint8_t>(fatBytes, 0));
    return static_cast<int>(l.fatCount);
  }
  if (damage == "random_fat") {
    for (uint32_t copy = 0; copy < l.fatCount; ++copy) image->Write(l.FatOffset(copy), RandomBytes(rng, fatBytes));
    return static_cast<int>(l.fatCount);
  }
  if (damage == "zero_root" || damage == "random_root") {
    const uint64_t at = l.fat32 ? l.ClusterOffset(l.rootCluster) : l.RootOffset();
    // On FAT32 at least 4096 bytes are overwritten, so with 512-byte clusters the damage runs on
    // into the seven clusters after the first root cluster. On FAT16 it is exactly the root
    // region.
    const size_t n = static_cast<size_t>(l.fat32 ? std::max<uint32_t>(l.ClusterBytes(), 4096) : l.rootSectors * l.bps);
    image->Write(at, damage == "zero_root" ? std::vector<uint8_t>(n, 0) : RandomBytes(rng, n));
    return 1;
  }
  if (damage == "random_sectors") {
    for (int i = 0; i < 64; ++i) image->Write(Below(rng, metaEnd / l.bps) * l.bps, RandomBytes(rng, l.bps));
    return 64;
  }
  if (damage == "truncate_half") {
    image->Truncate(image->size() / 2);
    return 1;
  }
  if (damage == "truncate_in_fat") {
    // Cuts the file inside the first FAT, so the rest of it, any second copy and all data are
    // gone. With 96 FAT sectors of 512 bytes the cut lies 16384 + 77 bytes into the FAT, in the
    // middle of a sector.
    image->Truncate(l.FatOffset(0) + fatBytes / 3 + 77);
    return 1;
  }
  if (damage == "truncate_in_data") {
    // The last two terms add 1 to 511 bytes to a cluster boundary, so the new end never falls on a
    // multiple of 512.
    image->Truncate(l.firstData * l.bps + Below(rng, 200) * l.ClusterBytes() + 1 + Below(rng, 511));
    return 1;
  }
  if (damage == "fat_cycles") {
    // Chain ends point back into their own chain (a single cluster to itself).
    std::map<uint32_t, uint32_t> previous;
    for (uint32_t c = 2; c < l.clusters + 2; ++c)
      if (l.IsData(fat.Next(c))) previous[fat.Next(c)] = c;
    for (uint32_t c = 2; c < l.clusters + 2; ++c) {
      if (!fat.IsEnd(fat.Next(c)) || !Chance(rng, 0.7)) continue;
      uint32_t target = c;
      // Goes back up to three links and stops early at the chain's start. For the chain 5, 6, 7
      // two steps back from 7 give 5, so 7 then links to 5 and the chain loops; with zero steps 7
      // links to itself.
      for (uint64_t back = Below(rng, 4); back > 0 && previous.count(target); --back) target = previous[target];
      fat.SetNext(c, target);
      ++changed;
    }
    return changed;
  }
  if (damage == "fat_crosslinks") {
    std::vector<uint32_t> used;
    for (uint32_t c = 2; c < l.clusters + 2; ++c)
      if (fat.Next(c) != 0) used.push_back(c);
    for (uint32_t c : used) {
      if (!Chance(rng, 0.3)) continue;
      // The target may lie in another chain, earlier or later in the same one, or be the cluster
      // itself. A replaced end mark also joins its chain to the target's.
      fat.SetNext(c, used[Below(rng, used.size())]);
      ++changed;
    }
    return changed;
  }
  if (damage == "fat_wild_links") {
    // Links to cluster 0 and 1, the bad-cluster mark, just past the last cluster and far away.
    const uint32_t wild[] = {0, 1, l.fat32 ? 0x0FFFFFF7u : 0xFFF7u, l.clusters + 2, l.clusters + 100,
                             l.fat32 ? 0x0FFFFFEFu : 0xFFEFu};
    for (uint32_t c = 2; c < l.clusters + 2; ++c) {
      if (fat.Next(c) == 0 || !Chance(rng, 0.4)) continue;
      fat.SetNext(c, wild[Below(rng, std::size(wild))]);
      ++changed;
    }
    return changed;
  }
  if (damage == "dir_self") {
    // A folder entry inside each folder names that folder again; in the root it names the root.
    for (const FatImage::Dir& d : fat.Directories()) {
      for (uint64_t slot : d.slots) {
        std::vector<uint8_t> e = image->Read(slot, 32);
        if (e[0] == 0) break;
        if (e[11] == 0x0F || e[0] == '.' || !Chance(rng, 0.5)) continue;
        // The folder attribute replaces whatever the entry was, so files and volume labels become
        // folders too. The size at offset 28 is set to 0 below, as FAT folders record no size.
        e[11] = 0x10;
        FatImage::SetEntryCluster(e, d.firstCluster);
        Put32(e, 28, 0);
        image->Write(slot, e);
        ++changed;
      }
      // The ".." entry of a subfolder points at the folder itself too.
      if (d.firstCluster != 0 && d.slots.size() > 1) {
        std::vector<uint8_t> dotdot = image->Read(d.slots[1], 32);
        if (dotdot[0] == '.' && dotdot[1] == '.') {
          FatImage::SetEntryCluster(dotdot, d.firstCluster);
          image->Write(d.slots[1], dotdot);
          ++changed;
        }
      }
    }
    return changed;
  }
  if (damage == "size_huge") {
    const uint32_t sizes[] = {0xFFFFFFFFu, 0x80000000u, 0xFFFFFE00u, l.ClusterBytes() * (l.clusters + 1)};
    for (uint64_t slot : fat.ShortEntries()) {
      std::vector<uint8_t> e = image->Read(slot, 32);
      // Bits 0x08 and 0x10 mark volume labels and folders, whose size field has no meaning. Only
      // files get a false size.
      if ((e[11] & 0x18) || !Chance(rng, 0.7)) continue;
      Put32(e, 28, sizes[Below(rng, std::size(sizes))]);
      image->Write(slot, e);
      ++changed;
    }
    return changed;
  }
  if (damage == "cluster_wild") {
    // Cluster 1, the numbers just past the volume and huge values; none of them is a data cluster,
    // and the FAT is left as it is.
    const uint32_t wild[] = {1, l.clusters + 2, l.clusters + 1000, 0x0FFFFFF0u, 0xFFFFFFFFu};
    for (uint64_t slot : fat.ShortEntries()) {
      std::vector<uint8_t> e = image->Read(slot, 32);
      if (!Chance(rng, 0.5)) continue;
      FatImage::SetEntryCluster(e, wild[Below(rng, std::size(wild))]);
      image->Write(slot, e);
      ++changed;
    }
    return changed;
  }
  if (damage == "lfn_garbage") {
    // Long-name entries keep their attribute but hold random characters (lone surrogates,
    // NULs, slashes) and random sequence numbers and checksums.
    for (uint64_t slot : fat.LongEntries()) {
      if (!Chance(rng, 0.6)) continue;
      std::vector<uint8_t> e = RandomBytes(rng, 32);
      e[11] = 0x0F;
      // Half of the entries get a plausible first byte: 0x40 marks the last part of a name,
      // combined with a sequence number from 1 to 20, so 0x41 to 0x54. The others keep a random
      // byte, which can also come out as 0x00 (end of directory) or 0xE5 (deleted).
      if (Chance(rng, 0.5)) e[0] = static_cast<uint8_t>(0x40 | (1 + Below(rng, 20)));
      image->Write(slot, e);
      ++changed;
    }
    return changed;
  }
  throw std::runtime_error("unknown FAT damage " + damage);
}

// ---------------------------------------------------------------- NTFS

struct NtfsLayout {
  uint32_t bps = 512;
  uint32_t clusterBytes = 4096;
  uint64_t totalSectors = 0;
  uint64_t mftOffset = 0;
  uint32_t recordBytes = 1024;
};

NtfsLayout ReadNtfsLayout(const std::map<std::string, std::string>& info) {
  NtfsLayout l;
  l.bps = static_cast<uint32_t>(InfoNumber(info, "sector_size"));
  l.clusterBytes = static_cast<uint32_t>(InfoNumber(info, "cluster_size"));
  l.totalSectors = InfoNumber(info, "total_sectors");
  l.mftOffset = InfoNumber(info, "mft_lcn") * l.clusterBytes;
  l.recordBytes = static_cast<uint32_t>(InfoNumber(info, "mft_record_size"));
  return l;
}

// Attribute type codes as stored in the first four bytes of an attribute; kAttrEnd closes the
// attribute list of a record.
constexpr uint32_t kAttrFileName = 0x30;
constexpr uint32_t kAttrData = 0x80;
constexpr uint32_t kAttrEnd = 0xFFFFFFFFu;

// Makes the attribute `extra` bytes longer (at its end), moving the attributes after it; false
// when the record has no room.
bool GrowAttribute(std::vector<uint8_t>& r, uint32_t attr, uint32_t extra) {
  // Offset 0x18 holds the number of bytes in use in the record, and offset 4 of an attribute its
  // length. Both are checked before anything moves, so a false result leaves the record unchanged.
  const uint32_t inUse = Get32(r, 0x18);
  const uint32_t end = attr + Get32(r, attr + 4);
  if (inUse > r.size() || end > inUse || inUse + extra > r.size()) return false;
  // The target range overlaps the source to its right, so the copy must run from the back. For an
  // attribute ending at 0x148 with 0x198 bytes in use and extra = 16, the bytes 0x148 to 0x197,
  // end mark included, move to 0x158.
  std::copy_backward(r.begin() + end, r.begin() + inUse, r.begin() + inUse + extra);
  std::fill(r.begin() + end, r.begin() + end + extra, 0);
  Put32(r, attr + 4, Get32(r, attr + 4) + extra);
  Put32(r, 0x18, inUse + extra);
  return true;
}

// Rewrites the run list of a non-resident attribute as one run of 8-byte length and offset
// fields, growing the attribute when the old list was shorter; false when it does not fit.
bool WriteOneRun(std::vector<uint8_t>& r, uint32_t attr, uint64_t length, int64_t lcn) {
  // Offset 32 of a non-resident attribute holds the start of its run list, so the caller must have
  // checked the flag at offset 8 first.
  const uint32_t pairs = attr + Get16(r, attr + 32);
  // One header byte, two 8-byte fields and the closing zero take 18 bytes, rounded up to keep
  // attribute lengths at multiples of 8.
  const uint32_t need = 24;
  if (pairs > attr + Get32(r, attr + 4)) return false;
  const uint32_t have = attr + Get32(r, attr + 4) - pairs;
  // A list with room for 8 bytes lacks 16 and grows by 16; with room for 5 it lacks 19 and grows
  // by 24.
  if (have < need && !GrowAttribute(r, attr, (need - have + 7) & ~7u)) return false;
  r[pairs] = 0x88;  // 8 length bytes, 8 offset bytes
  Put64(r, pairs + 1, length);
  // The offset of a first run counts from cluster 0, so it is the absolute cluster number.
  // Negative values are stored in two's complement. The size fields of the attribute are not
  // adjusted to the new run.
  Put64(r, pairs + 9, static_cast<uint64_t>(lcn));
  r[pairs + 17] = 0;
  return true;
}

int NtfsDamage(ImageBytes* image, const std::map<std::string, std::string>& info,
               const std::string& damage, std::mt19937_64& rng) {
  const NtfsLayout l = ReadNtfsLayout(info);
  const uint64_t totalClusters = l.totalSectors * l.bps / l.clusterBytes;
  // The first 256 records; bitflips and random_sectors use this range to hit records that matter.
  const uint64_t mftEnd = l.mftOffset + 256 * uint64_t{l.recordBytes};
  int changed = 0;

  if (damage == "bitflips") return FlipBits(image, rng, l.mftOffset, mftEnd, 400) + FlipBits(image, rng, 0, image->size(), 100);
  if (damage == "zero_boot") {
    image->Write(0, std::vector<uint8_t>(l.bps, 0));
    return 1;
  }
  if (damage == "zero_both_boots") {
    image->Write(0, std::vector<uint8_t>(l.bps, 0));
    // Covers both places a backup boot sector may take: the sector just after the counted ones and
    // the last counted one. If the image ends at the counted sectors, the first of these writes
    // does nothing.
    image->Write(l.totalSectors * l.bps, std::vector<uint8_t>(l.bps, 0));
    image->Write((l.totalSectors - 1) * l.bps, std::vector<uint8_t>(l.bps, 0));
    return 2;
  }
  if (damage == "random_boot") {
    image->Write(0, RandomBytes(rng, l.bps));
    return 1;
  }
  if (damage == "zero_mft_head") {
    image->Write(l.mftOffset, std::vector<uint8_t>(16 * l.recordBytes, 0));
    return 16;
  }
  if (damage == "random_mft_records") {
    // Works on the offsets found before the first write. Records anywhere in the image qualify,
    // including the mirror's copies.
    for (uint64_t at : FindNtfsRecords(*image, l.recordBytes)) {
      if (!Chance(rng, 0.3)) continue;
      image->Write(at, RandomBytes(rng, l.recordBytes));
      ++changed;
    }
    return changed;
  }
  if (damage == "zero_mft_and_mirror") {
    // The first four records wherever they are kept: the MFT and its mirror.
    for (uint64_t at : FindNtfsRecords(*image, l.recordBytes)) {
      NtfsRecordEdit rec(image, at, l.recordBytes, l.bps);
      if (rec.Valid() && rec.RecordNumber() < 4) {
        image->Write(at, std::vector<uint8_t>(l.recordBytes, 0));
        ++changed;
      }
    }
    return changed;
  }
  if (damage == "random_sectors") {
    for (int i = 0; i < 64; ++i) image->Write(l.mftOffset + Below(rng, (mftEnd - l.mftOffset) / l.bps) * l.bps, RandomBytes(rng, l.bps));
    return 64;
  }
  if (damage == "truncate_half") {
    image->Truncate(image->size() / 2);
    return 1;
  }
  if (damage == "truncate_in_mft") {
    // Keeps at least the first 20 records and cuts 300 bytes into one of the records 20 to 49.
    image->Truncate(l.mftOffset + (20 + Below(rng, 30)) * l.recordBytes + 300);
    return 1;
  }

  // The rest edit records one by one, with fresh fix-ups so that only the named fault is left.
  auto eachRecord = [&](double p, const std::function<bool(NtfsRecordEdit&)>& edit) {
    for (uint64_t at : FindNtfsRecords(*image, l.recordBytes)) {
      NtfsRecordEdit rec(image, at, l.recordBytes, l.bps);
      // Invalid records are skipped before the draw, so they do not use up random numbers.
      if (!rec.Valid() || !Chance(rng, p)) continue;
      if (edit(rec)) {
        rec.Save();
        ++changed;
      }
    }
    return changed;
  };
  // Picks one attribute at random, of the given type or of any type for 0. Returns -1 when none
  // fits, which is why the result is signed and wider than an offset.
  auto pickAttribute = [&](NtfsRecordEdit& rec, uint32_t type) -> int64_t {
    std::vector<uint32_t> fit;
    for (uint32_t a : rec.Attributes())
      if (type == 0 || rec.AttributeType(a) == type) fit.push_back(a);
    if (fit.empty()) return -1;
    return fit[Below(rng, fit.size())];
  };

  if (damage == "bad_fixups") {
    for (uint64_t at : FindNtfsRecords(*image, l.recordBytes)) {
      if (!Chance(rng, 0.5)) continue;
      const uint32_t sector = static_cast<uint32_t>(Below(rng, l.recordBytes / l.bps));
      // The last two bytes of each sector hold the check value of the fix-up scheme. In a
      // 1024-byte record with 512-byte sectors these are the bytes at 510 or 1022. The change goes
      // straight to the image, because Save would write matching values again.
      std::vector<uint8_t> b = image->Read(at + (sector + 1) * l.bps - 2, 2);
      b[0] ^= 0x5A;
      image->Write(at + (sector + 1) * l.bps - 2, b);
      ++changed;
    }
    return changed;
  }
  if (damage == "attr_len_zero") {
    return eachRecord(0.5, [&](NtfsRecordEdit& rec) {
      const int64_t a = pickAttribute(rec, 0);
      if (a < 0) return false;
      // A reader that steps by the length alone would stay on this attribute forever.
      Put32(rec.bytes(), static_cast<size_t>(a) + 4, 0);
      return true;
    });
  }
  if (damage == "attr_len_past") {
    return eachRecord(0.5, [&](NtfsRecordEdit& rec) {
      const int64_t a = pickAttribute(rec, 0);
      if (a < 0) return false;
      auto& r = rec.bytes();
      // The first value ends 8 bytes past the record: at offset 56 of a 1024-byte record it is
      // 976, and 56 + 976 = 1032. The other two are huge, with and without the top bit.
      const uint32_t past[] = {l.recordBytes - static_cast<uint32_t>(a) + 8, 0xFFFFFFF8u, 0x7FFFFFF8u};
      const uint64_t which = Below(rng, 4);
      if (which < 3) {
        Put32(r, static_cast<size_t>(a) + 4, past[which]);
      } else if (r[static_cast<size_t>(a) + 8] == 0) {
        Put32(r, static_cast<size_t>(a) + 16, 0xFFFFFFF0u);  // resident value past the record
      } else {
        Put16(r, static_cast<size_t>(a) + 32, 0xFFF0);  // run list past the record
      }
      return true;
    });
  }
  if (damage == "header_offsets_past") {
    return eachRecord(0.5, [&](NtfsRecordEdit& rec) {
      auto& r = rec.bytes();
      switch (Below(rng, 3)) {
        // Only 4 bytes are left behind this offset, too few for an attribute header.
        case 0: Put16(r, 0x14, static_cast<uint16_t>(l.recordBytes - 4)); break;  // first attribute at the end
        case 1: Put16(r, 0x14, 0xFFF8); break;
        default: Put32(r, 0x18, 0xFFFFFFF0u); break;  // bytes in use past the record
      }
      return true;
    });
  }
  if (damage == "runs_outside" || damage == "mft_runs_outside") {
    const bool mftOnly = damage == "mft_runs_outside";
    return eachRecord(mftOnly ? 1.0 : 0.6, [&](NtfsRecordEdit& rec) {
      // The mirror's copy of record 0 carries the same number and is edited as well, so no intact
      // run list is left there.
      if (mftOnly && rec.RecordNumber() != 0) return false;
      bool any = false;
      for (uint32_t a : rec.Attributes()) {
        // Resident attributes hold their value in the record and have no run list.
        if (rec.bytes()[a + 8] == 0) continue;
        const int64_t lcns[] = {static_cast<int64_t>(totalClusters), static_cast<int64_t>(totalClusters) + 1000,
                                int64_t{1} << 40, -5, static_cast<int64_t>(totalClusters) - 1};
        // Every length is at least 2, so a run that starts in the last cluster of the volume still
        // crosses its end.
        const uint64_t length = Chance(rng, 0.5) ? 8 : 2 + Below(rng, 100);
        // The |= always calls WriteOneRun, whereas a short-circuit || would stop after the first
        // success.
        any |= WriteOneRun(rec.bytes(), a, length, lcns[Below(rng, std::size(lcns))]);
      }
      return any;
    });
  }
  if (damage == "runs_huge_length") {
    return eachRecord(0.6, [&](NtfsRecordEdit& rec) {
      bool any = false;
      for (uint32_t a : rec.Attributes()) {
        // Record 0 describes the MFT itself; leaving it out keeps the other damaged records
        // reachable.
        if (rec.bytes()[a + 8] == 0 || rec.RecordNumber() == 0) continue;
        // The runs start at cluster 1, so even the smallest length, the full cluster count,
        // reaches one cluster past the volume.
        const uint64_t lengths[] = {uint64_t{1} << 40, uint64_t{1} << 62, totalClusters};
        any |= WriteOneRun(rec.bytes(), a, lengths[Below(rng, std::size(lengths))], 1);
      }
      return any;
    });
  }
  if (damage == "size_2p63") {
    const uint64_t sizes[] = {uint64_t{1} << 63, ~uint64_t{0}, (uint64_t{1} << 63) - 1};
    return eachRecord(0.6, [&](NtfsRecordEdit& rec) {
      auto& r = rec.bytes();
      bool any = false;
      for (uint32_t a : rec.Attributes()) {
        const uint64_t size = sizes[Below(rng, std::size(sizes))];
        if (rec.AttributeType(a) == kAttrData && r[a + 8] != 0) {
          // Offsets 40, 48 and 56 hold the allocated, the real and the initialized size. One of
          // them is changed alone, so that they contradict each other, or all three together.
          const uint64_t which = Below(rng, 4);
          if (which == 0 || which == 3) Put64(r, a + 40, size);
          if (which == 1 || which == 3) Put64(r, a + 48, size);
          if (which == 2 || which == 3) Put64(r, a + 56, size);
          any = true;
        } else if (rec.AttributeType(a) == kAttrFileName && r[a + 8] == 0) {
          // Offset 20 of a resident attribute holds where its value starts, relative to the
          // attribute. Inside a $FILE_NAME value the sizes lie at 0x28 and 0x30, hence the check
          // for 0x38 bytes.
          const uint32_t value = a + Get16(r, a + 20);
          if (value + 0x38 > r.size()) continue;
          Put64(r, value + 0x28, size);
          Put64(r, value + 0x30, size);
          any = true;
        }
      }
      return any;
    });
  }
  if (damage == "parent_self") {
    // Folders (and some files) whose $FILE_NAME names themselves as parent.
    return eachRecord(0.7, [&](NtfsRecordEdit& rec) {
      auto& r = rec.bytes();
      bool any = false;
      // A file reference has the record number in the low 48 bits and the sequence number from
      // offset 0x10 in the high 16. Record 40 with sequence 3 gives 0x0003000000000028. With the
      // right sequence number the reference is not rejected as stale.
      const uint64_t self = rec.RecordNumber() | uint64_t{Get16(r, 0x10)} << 48;
      for (uint32_t a : rec.Attributes()) {
        if (rec.AttributeType(a) != kAttrFileName || r[a + 8] != 0) continue;
        const uint32_t value = a + Get16(r, a + 20);
        if (value + 8 > r.size()) continue;
        Put64(r, value, self);
        any = true;
      }
      return any;
    });
  }
  if (damage == "parent_cycle") {
    // Every folder's parent becomes the folder found just before it: a ring of folders.
    std::vector<uint64_t> folders;
    for (uint64_t at : FindNtfsRecords(*image, l.recordBytes)) {
      NtfsRecordEdit rec(image, at, l.recordBytes, l.bps);
      // Flag 0x02 at offset 0x16 marks a folder. Records below 16 belong to the system files and
      // the root, which stay out of the ring.
      if (rec.Valid() && (Get16(rec.bytes(), 0x16) & 0x02) && rec.RecordNumber() >= 16)
        folders.push_back(rec.RecordNumber() | uint64_t{Get16(rec.bytes(), 0x10)} << 48);
    }
    // A ring needs two folders; with fewer nothing is changed.
    if (folders.size() < 2) return 0;
    // The order in the ring is shuffled, and each folder gets the next one as its parent, the last
    // one the first. For A, B, C the parents are B, C and A.
    std::shuffle(folders.begin(), folders.end(), rng);
    std::map<uint32_t, uint64_t> parentOf;
    for (size_t i = 0; i < folders.size(); ++i)
      parentOf[static_cast<uint32_t>(folders[i] & 0xFFFFFFFFFFFFu)] = folders[(i + 1) % folders.size()];
    return eachRecord(1.0, [&](NtfsRecordEdit& rec) {
      const auto it = parentOf.find(rec.RecordNumber());
      if (it == parentOf.end()) return false;
      auto& r = rec.bytes();
      bool any = false;
      for (uint32_t a : rec.Attributes()) {
        if (rec.AttributeType(a) != kAttrFileName || r[a + 8] != 0) continue;
        const uint32_t value = a + Get16(r, a + 20);
        if (value + 8 > r.size()) continue;
        Put64(r, value, it->second);
        any = true;
      }
      return any;
    });
  }
  if (damage == "name_len_past") {
    return eachRecord(0.6, [&](NtfsRecordEdit& rec) {
      auto& r = rec.bytes();
      bool any = false;
      for (uint32_t a : rec.Attributes()) {
        if (rec.AttributeType(a) != kAttrFileName || r[a + 8] != 0) continue;
        const uint32_t value = a + Get16(r, a + 20);
        if (value + 0x42 > r.size()) continue;
        // The name length counts UTF-16 units in one byte, so 255 is the largest claim. The name
        // starts at 0x42, which makes the claimed value 66 + 510 = 576 bytes long.
        r[value + 0x40] = 255;
        if (Chance(rng, 0.5)) Put32(r, a + 16, 0x42 + 2 * 255);  // the value claims it too
        any = true;
      }
      return any;
    });
  }
  throw std::runtime_error("unknown NTFS damage " + damage);
}

}  // namespace

// ---------------------------------------------------------------- NTFS records

NtfsRecordEdit::NtfsRecordEdit(ImageBytes* image, uint64_t offset, uint32_t recordBytes, uint32_t sectorBytes)
    : image_(image), offset_(offset), sectorBytes_(sectorBytes), bytes_(image->Read(offset, recordBytes)) {
  // 48 bytes are what RecordNumber needs, as it reads the four bytes from 0x2C to 0x2F. INDX
  // blocks use the same fix-up scheme and are accepted too.
  if (bytes_.size() < 48 ||
      (std::memcmp(bytes_.data(), "FILE", 4) != 0 && std::memcmp(bytes_.data(), "INDX", 4) != 0))
    return;
  const uint32_t usa = Get16(bytes_, 4);
  const uint32_t count = Get16(bytes_, 6);
  // The fix-up array holds the check value and one saved pair of bytes per sector: 3 entries for a
  // 1024-byte record with 512-byte sectors. Other counts, or an array past the record, leave the
  // record invalid.
  if (count == 0 || count - 1 != recordBytes / sectorBytes || usa + 2 * count > bytes_.size()) return;
  const uint16_t usn = Get16(bytes_, usa);
  for (uint32_t i = 1; i < count; ++i) {
    const size_t end = size_t{i} * sectorBytes - 2;
    // A sector whose end does not carry the check value was not written together with the others.
    // Earlier sectors may already be restored at this point, so an invalid record must not be
    // saved.
    if (Get16(bytes_, end) != usn) return;
    // Puts the real bytes back where the check value stood, so that edits see the record's true
    // contents.
    bytes_[end] = bytes_[usa + 2 * i];
    bytes_[end + 1] = bytes_[usa + 2 * i + 1];
  }
  valid_ = true;
}

// Meaningful only for a valid FILE record, which stores its own number here.
uint32_t NtfsRecordEdit::RecordNumber() const { return Get32(bytes_, 0x2C); }

// Returns the offsets of the attributes in order, starting from the one named at 0x14. The list is
// a snapshot: an edit that changes lengths does not update it.
std::vector<uint32_t> NtfsRecordEdit::Attributes() const {
  std::vector<uint32_t> out;
  uint32_t at = Get16(bytes_, 0x14);
  while (at + 16 <= bytes_.size() && Get32(bytes_, at) != kAttrEnd) {
    const uint32_t length = Get32(bytes_, at + 4);
    // The minimum of 16 also keeps the walk moving, since a length of 0 would stay on the same
    // offset forever.
    if (length < 16 || at + length > bytes_.size()) break;
    out.push_back(at);
    at += length;
  }
  return out;
}

uint32_t NtfsRecordEdit::AttributeType(uint32_t offset) const { return Get32(bytes_, offset); }

// Reverses the constructor: the last two bytes of each sector go into the fix-up array and the
// unchanged check value takes their place. This is done on a copy, so bytes_ stays readable and
// editable. Edits must leave offsets 4 to 7 alone, as the array is located through them.
void NtfsRecordEdit::Save() {
  std::vector<uint8_t> out = bytes_;
  const uint32_t usa = Get16(out, 4);
  const uint32_t count = Get16(out, 6);
  const uint16_t usn = Get16(out, usa);
  for (uint32_t i = 1; i < count; ++i) {
    const size_t end = size_t{i} * sectorBytes_ - 2;
    out[usa + 2 * i] = out[end];
    out[usa + 2 * i + 1] = out[end + 1];
    Put16(out, end, usn);
  }
  image_->Write(offset_, out);
}

std::vector<uint64_t> FindNtfsRecords(const ImageBytes& image, uint32_t recordBytes) {
  std::vector<uint64_t> out;
  const std::vector<uint8_t> all = image.Read(0, static_cast<size_t>(image.size()));
  // Looks only at multiples of the record size, counted from the start of the image, and tests
  // nothing but the signature. Copies, deleted records and damaged ones are therefore listed too.
  for (uint64_t at = 0; at + recordBytes <= all.size(); at += recordBytes)
    if (std::memcmp(all.data() + at, "FILE", 4) == 0) out.push_back(at);
  return out;
}

// ---------------------------------------------------------------- the table

std::vector<std::string> DamageNames(const std::string& fileSystem) {
  // Each name here must match a branch in NtfsDamage or FatDamage, which throw for names they do
  // not know. For other file systems the list is empty, while ApplyDamage throws.
  if (fileSystem == "NTFS")
    return {"bitflips", "zero_boot", "zero_both_boots", "random_boot", "zero_mft_head",
            "random_mft_records", "zero_mft_and_mirror", "random_sectors", "truncate_half",
            "truncate_in_mft", "bad_fixups", "attr_len_zero", "attr_len_past",
            "header_offsets_past", "runs_outside", "mft_runs_outside", "runs_huge_length",
            "size_2p63", "parent_self", "parent_cycle", "name_len_past"};
  if (fileSystem != "FAT16" && fileSystem != "FAT32") return {};
  return {"bitflips", "zero_boot", "zero_boot_and_backup", "random_boot", "zero_fats",
          "random_fat", "zero_root", "random_root", "random_sectors", "truncate_half",
          "truncate_in_fat", "truncate_in_data", "fat_cycles", "fat_crosslinks",
          "fat_wild_links", "dir_self", "size_huge", "cluster_wild", "lfn_garbage"};
}

int ApplyDamage(const std::string& path, const std::map<std::string, std::string>& info,
                const std::string& damage, uint64_t seed) {
  ImageBytes image(path);
  uint64_t mix = 0xCBF29CE484222325ull;  // FNV-1a of the name: the same stream on every platform
  for (unsigned char c : damage) mix = (mix ^ c) * 0x100000001B3ull;
  // Mixing in the name gives different damages different streams under the same seed. The
  // multiplier is odd, so for one name different seeds never collapse to the same generator seed.
  std::mt19937_64 rng(seed * 0x9E3779B97F4A7C15ull ^ mix);
  const std::string fs = info.at("fs");
  if (fs == "NTFS") return NtfsDamage(&image, info, damage, rng);
  if (fs == "FAT16" || fs == "FAT32") return FatDamage(&image, info, damage, rng);
  throw std::runtime_error("no damages for " + fs);
}

// ---------------------------------------------------------------- names

namespace {

// Expects an intact boot sector, as it divides by the sector and cluster sizes read from it.
FatLayout LayoutFromBoot(const ImageBytes& image) {
  const std::vector<uint8_t> b = image.Read(0, 512);
  FatLayout l;
  l.bps = Get16(b, 11);
  l.spc = b[13];
  l.reserved = Get16(b, 14);
  l.fatCount = b[16];
  const uint32_t rootEntries = Get16(b, 17);
  // The 16-bit sector count is 0 when the volume is too large for it, and the 32-bit field then
  // holds the count.
  const uint64_t total = Get16(b, 19) ? Get16(b, 19) : Get32(b, 32);
  l.fatSectors = Get16(b, 22) ? Get16(b, 22) : Get32(b, 36);
  // Rounded up to whole sectors: 512 entries take 16384 bytes or 32 sectors of 512. FAT32 has 0
  // entries here, which gives 0 sectors.
  l.rootSectors = (rootEntries * 32 + l.bps - 1) / l.bps;
  l.firstData = l.reserved + l.fatCount * l.fatSectors + l.rootSectors;
  l.clusters = static_cast<uint32_t>((total - l.firstData) / l.spc);
  // FAT32 leaves the 16-bit FAT size at 0 and uses the 32-bit field at offset 36, so the zero
  // serves as the mark of FAT32.
  l.fat32 = Get16(b, 22) == 0;
  if (l.fat32) l.rootCluster = Get32(b, 44);
  return l;
}

uint8_t ShortNameChecksum(const std::vector<uint8_t>& entry) {
  uint8_t sum = 0;
  // Rotates the sum right by one bit and adds the next byte of the 11-byte short name. From 0x03
  // with the byte 0x41 it becomes 0x80 + 0x01 + 0x41 = 0xC2.
  for (int i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
  return sum;
}

// The 13 name units of a long-name entry lie in three groups, around the attribute at 11, the
// checksum at 13 and the cluster field at 26.
constexpr int kLfnCharOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};

}  // namespace

int EditFatEntries(const std::string& path, const std::vector<FatNameEdit>& edits) {
  ImageBytes image(path);
  const FatLayout l = LayoutFromBoot(image);
  FatImage fat(&image, l);
  int changed = 0;
  for (const FatImage::Dir& dir : fat.Directories()) {
    std::vector<uint64_t> lfn;  // slots of the long name before the short entry, in disk order
    for (uint64_t slot : dir.slots) {
      std::vector<uint8_t> e = image.Read(slot, 32);
      if (e[0] == 0) break;
      if (e[0] == 0xE5) {
        // A deleted entry breaks the sequence, so parts collected before it do not belong to the
        // next short entry.
        lfn.clear();
        continue;
      }
      if (e[11] == 0x0F) {
        lfn.push_back(slot);
        continue;
      }
      std::u16string name;
      // The last part of a name comes first on disk, so reading the slots backwards gives the
      // parts in reading order.
      for (auto it = lfn.rbegin(); it != lfn.rend(); ++it) {
        const std::vector<uint8_t> part = image.Read(*it, 32);
        for (int off : kLfnCharOffsets) name.push_back(static_cast<char16_t>(Get16(part, off)));
      }
      // Cuts off the terminator and the 0xFFFF filler after it. A name that fills its last part
      // exactly has neither and stays whole.
      const size_t nul = name.find(u'\0');
      if (nul != std::u16string::npos) name.resize(nul);
      const std::string longName = Utf16ToUtf8(name);
      for (const FatNameEdit& edit : edits) {
        // Entries without a long name never match, whatever their short name is.
        if (lfn.empty() || longName != edit.longName) continue;
        if (!edit.newName.empty()) {
          const std::u16string wanted = Utf8ToUtf16(edit.newName);
          const size_t slots = (wanted.size() + 12) / 13;
          // Parts are rewritten in the slots already there, so the new name must need as many: 14
          // to 26 units for two slots. The throw comes before this name is touched, but edits made
          // earlier stay in the image.
          if (slots != lfn.size()) throw std::runtime_error("long name slots differ for " + edit.longName);
          // Each part carries the checksum of the short entry, which ties them together. The short
          // name itself does not change, so the sum comes from the entry as read.
          const uint8_t sum = ShortNameChecksum(e);
          for (size_t k = 0; k < slots; ++k) {  // k = 0: the last part, first on disk
            const size_t sequence = slots - k;
            std::vector<uint8_t> part(32, 0);
            // For 20 units in two slots, the first slot on disk gets sequence 2 with the end flag,
            // 0x42, and holds units 13 to 19; the second gets 1 and holds units 0 to 12.
            part[0] = static_cast<uint8_t>(sequence | (k == 0 ? 0x40 : 0));
            part[11] = 0x0F;
            part[13] = sum;
            for (int j = 0; j < 13; ++j) {
              const size_t at = (sequence - 1) * 13 + j;
              // One 0 follows the name if there is room, and 0xFFFF fills the rest: for 20 units,
              // position 20 is 0 and positions 21 to 25 are 0xFFFF.
              const uint16_t unit = at < wanted.size() ? wanted[at] : at == wanted.size() ? 0 : 0xFFFF;
              Put16(part, kLfnCharOffsets[j], unit);
            }
            image.Write(lfn[k], part);
          }
        }
        if (edit.remove) {
          for (uint64_t s : lfn) image.Write(s, {0xE5});
          image.Write(slot, {0xE5});
          // Chain returns the complete list before the first SetNext; freeing clusters while
          // following them would lose the next link.
          for (uint32_t c : fat.Chain(FatImage::EntryCluster(e))) fat.SetNext(c, 0);
        }
        ++changed;
      }
      // The collected parts belong to this short entry only, so the next one starts with an empty
      // list.
      lfn.clear();
    }
  }
  return changed;
}

// Overwrites a name in the $FILE_NAME attributes of FILE records and returns the number of
// attributes changed, copies of a record included. The match is exact, including case. Names
// stored in directory indexes are not touched.
int ReplaceNtfsName(const std::string& path, const std::string& from, const std::string& to) {
  ImageBytes image(path);
  const std::vector<uint8_t> boot = image.Read(0, 512);
  const uint32_t bps = Get16(boot, 11);
  const uint32_t clusterBytes = bps * boot[13];
  const auto v = static_cast<int8_t>(boot[0x40]);
  // The byte at 0x40 is signed: a positive value counts clusters per record, a negative one is a
  // power of two in bytes. 0xF6 is -10 and gives 1 << 10 = 1024.
  const uint32_t recordBytes = v > 0 ? v * clusterBytes : 1u << -v;
  const std::u16string a = Utf8ToUtf16(from), b = Utf8ToUtf16(to);
  // The name is replaced in place, without moving attributes or changing lengths, so both names
  // need the same number of UTF-16 units.
  if (a.size() != b.size()) throw std::runtime_error("names of different lengths");
  int changed = 0;
  for (uint64_t at : FindNtfsRecords(image, recordBytes)) {
    NtfsRecordEdit rec(&image, at, recordBytes, bps);
    if (!rec.Valid()) continue;
    auto& r = rec.bytes();
    bool any = false;
    for (uint32_t attr : rec.Attributes()) {
      if (rec.AttributeType(attr) != kAttrFileName || r[attr + 8] != 0) continue;
      const uint32_t value = attr + Get16(r, attr + 20);
      // The checks run in this order so that the length byte at 0x40 is read only when it lies in
      // the record, and the name is compared only when all of it does.
      if (value + 0x42 > r.size() || r[value + 0x40] != a.size() || value + 0x42 + 2 * a.size() > r.size()) continue;
      bool same = true;
      for (size_t k = 0; k < a.size(); ++k) same &= Get16(r, value + 0x42 + 2 * k) == a[k];
      if (!same) continue;
      for (size_t k = 0; k < b.size(); ++k) Put16(r, value + 0x42 + 2 * k, b[k]);
      any = true;
      ++changed;
    }
    // Saved once after all attributes, since a record can hold several names for the same file,
    // such as a long and a short one.
    if (any) rec.Save();
  }
  return changed;
}
