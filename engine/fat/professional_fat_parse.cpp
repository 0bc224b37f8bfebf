// Directory sectors of the deep FAT engine: which directory a buffer belongs to, its entries,
// long names cut at a buffer's end, sectors that wait for a layout, and the folder records.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/structures/fat_structures.h"
#include "engine/carving/file_type_table.h"
#include "engine/fat/professional_fat_recovery.h"
#include "engine/store/scan_result_store.h"
#include "platform/text_encoding.h"

using deepfat::ClusterRun;
using deepfat::kRootAreaSectors;
using deepfat::FatEntryRecord;
using deepfat::FolderStage;
using deepfat::LfnCarryOver;
using deepfat::PathFolderEntry;
using deepfat::PendingDirSector;

namespace {
// Read from a directory's start when only its first two entries are wanted.
constexpr uint32_t kDirReadBytes = 4096;
constexpr uint32_t kMaxLfnEntries = 20;  // the 20th in a row ends a buffer's walk
// Room for 20 entries of 13 characters. The walk stops at the 20th, so at most 19 * 13 = 247 are
// stored and the write position never falls below 13.
constexpr size_t kLfnChars = 260;
// Directory sectors kept while no layout places them (copies held until BuildTree).
constexpr uint64_t kMaxPendingBytes = 128ull << 20;

// "." then ".." at the start of a sector: the bytes every sub-directory begins with.
bool StartsWithDotPair(const uint8_t* s, size_t length) {
  // Two 32-byte entries are needed; a shorter read counts as no match.
  return length >= 64 && s[0] == '.' && s[1] == ' ' && s[32] == '.' && s[33] == '.';
}

// The whole attribute byte is compared: a long-name entry also has the volume label bit set and
// must not match.
bool IsVolumeLabel(const uint8_t* e) { return e[fatdir::kAttributes] == fatattr::kVolumeLabel; }

// The first entry's checksum as a cut chain would need it: a long-name entry's own, a live short
// entry's LfnChecksum. Deleted short entries and anything else offer none.
bool ContinuationChecksum(const uint8_t* s, uint8_t* checksum) {
  // A zero first byte marks the end of a directory, so no chain goes on here.
  if (s[0] == 0) return false;
  if (FatEntryIsLongName(s)) {
    *checksum = s[fatdir::kLfnChecksum];
    return true;
  }
  if (FatEntryIsDeleted(s)) return false;
  *checksum = LfnChecksum(s);
  return true;
}

// Builds a lower-case name from the 8 + 3 space-padded bytes: "README  TXT" becomes "readme.txt".
// The extension is joined for files only.
std::string ShortName(const uint8_t* e, bool folder) {
  char base[9] = {};
  char ext[4] = {};
  std::memcpy(base, e, 8);
  std::memcpy(ext, e + 8, 3);
  TrimTrailingSpaces(8, base);
  TrimTrailingSpaces(3, ext);
  std::string name(base);
  if (!folder && e[8] != ' ') {
    name += '.';
    name += ext;
  }
  std::vector<char> lowered(name.begin(), name.end());
  lowered.push_back('\0');
  AsciiToLower(lowered.data());
  // The first character of a deleted entry is overwritten by the marker and lost, so '!' takes its
  // place: a deleted "README  TXT" gives "!eadme.txt".
  if (!lowered.empty() && static_cast<uint8_t>(lowered[0]) == fatdir::kDeletedMarker)
    lowered[0] = '!';
  const std::string raw(lowered.data());
  return OemToUtf8(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
}

// One long-name entry holds 13 UTF-16 units in three groups of 5, 6 and 2, with other fields
// between them, hence the table of offsets.
void LfnCharacters(const uint8_t* e, char16_t* out) {
  static constexpr size_t kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  for (size_t i = 0; i < 13; ++i) out[i] = static_cast<char16_t>(ReadLe16(e + kOffsets[i]));
}

// A converter that returns 0 gives time 0, whatever it left in t.
uint64_t EntryTime(int32_t (*convert)(const uint8_t*, uint64_t*), const uint8_t* e) {
  uint64_t t = 0;
  return convert(e, &t) != 0 ? t : 0;
}

void FillTimes(const uint8_t* e, FoundFileRecord* r) {
  r->created = EntryTime(FatCreateTimeToFileTime, e);
  r->lastAccess = EntryTime(FatAccessDateToFileTime, e);
  r->lastWrite = EntryTime(FatWriteTimeToFileTime, e);
}
}  // namespace

// ---- which directory a buffer belongs to ----

void CProfessionalFatRecovery::IdentifyDirectory(const uint8_t* buffer, size_t length,
                                                 const ClusterPlacement& layout, uint32_t* cluster,
                                                 uint64_t* sector) {
  // Evidence is tried in turn: a volume label, the buffer's own dot entries, the ".." of a
  // sub-folder listed here, then the FAT chain. The first that answers sets the cluster; if none
  // does, the caller's cluster and sector stay as they were.
  if (length < kFatDirEntryBytes) return;
  if (IsVolumeLabel(buffer)) {
    *cluster = rootCluster_;
    // The root cluster is taken in any case, but the sector changes only if this layout can place
    // the root.
    const uint64_t root = ClusterFirstSector(layout, rootCluster_);
    if (root != kInvalidSector) *sector = root;
    return;
  }
  // "." names the directory's own cluster; the caller's sector is kept.
  if (length >= 64 && IsDotDirPair(buffer)) {
    *cluster = FatEntryCluster32(buffer);
    return;
  }
  // The tests from here on read other clusters, which cannot be placed on the disk without a
  // layout.
  if (!layout.known()) return;
  std::vector<uint8_t> head;
  const uint64_t first = ClusterFirstSector(layout, *cluster);
  if (first != kInvalidSector) {
    if (ReadVolume(first, static_cast<uint32_t>(bytesPerSector_), &head) != 0) return;
    // The caller's cluster begins with dot entries, so it is already a directory's first cluster
    // and needs no correction.
    if (StartsWithDotPair(head.data(), head.size())) return;
  }
  // A sub-directory entry whose own start names this directory in its "..".
  for (size_t off = 0; off + kFatDirEntryBytes <= length; off += kFatDirEntryBytes) {
    const uint8_t* e = buffer + off;
    if (e[0] == fatdir::kEndMarker) break;
    if (FatEntryIsLongName(e) || !FatEntryIsDirectory(e) || e[0] == '.') continue;
    if (!IsPlausibleDirEntry(e, false)) continue;
    uint32_t sub = FatEntryCluster32(e);
    // A deleted entry may have lost the high half of its cluster number. A stored 0x0005 with a
    // guessed high word of 2 becomes 0x20005.
    if (FatEntryIsDeleted(e) && ReadLe16(e + fatdir::kClusterHigh) == 0)
      sub = (GuessDirClusterHighWord(layout, static_cast<uint16_t>(sub)) << 16) | (sub & 0xFFFF);
    if (sub < 2) continue;
    const uint64_t subFirst = ClusterFirstSector(layout, sub);
    // A sub-folder that cannot be placed or read ends the search and leaves the answer to the FAT
    // chain, whereas one whose cluster was reused is only skipped.
    if (subFirst == kInvalidSector || !SectorInVolume(subFirst)) break;
    if (ReadVolume(subFirst, static_cast<uint32_t>(bytesPerSector_), &head) != 0) break;
    // Its "." must name the entry's own cluster, or the cluster has been reused.
    if (!StartsWithDotPair(head.data(), head.size()) || FatEntryCluster32(head.data()) != sub)
      continue;
    // ".." holds 0 when the parent is the root, so 0 is replaced by the root's cluster number.
    const uint32_t parent = FatEntryCluster32(head.data() + kFatDirEntryBytes);
    *cluster = parent == 0 ? rootCluster_ : parent;
    return;
  }
  // A later cluster of a directory with no sub-folder in it: the FAT's chain names it.
  uint32_t chainHead = 0;
  if (FindChainHead(layout, *cluster, &chainHead)) *cluster = chainHead;
}

bool CProfessionalFatRecovery::FindChainHead(const ClusterPlacement& layout, uint32_t cluster,
                                             uint32_t* head) {
  // FatChainHeads asks for a count of sectors, ReadVolume takes a count of bytes.
  const auto read = [this](uint64_t sector, uint32_t count, std::vector<uint8_t>* out) {
    return ReadVolume(sector, count * static_cast<uint32_t>(bytesPerSector_), out);
  };
  return chainHeads_.FindHead(layout.dataArea(), layout.sectorsPerCluster, cluster, read, head);
}

// ---- entries of one buffer ----

void CProfessionalFatRecovery::ParseDirectorySector(const uint8_t* buffer, size_t length,
                                                    ClusterPlacement layout, uint64_t sector,
                                                    uint32_t cluster, ParseResult* result) {
  // Cleared first because the walk can return early at the long-name limit, and the caller then
  // must not see a carry-over. The walk collects long-name entries until a short entry takes their
  // name, stages folders, lists files, and hands back a chain still open at the buffer's end.
  result->hasCarryOver = false;
  IdentifyDirectory(buffer, length, layout, &cluster, &sector);
  const uint64_t directorySector = sector;

  // Filled from the back, because the pieces of a long name are stored last one first. With two
  // entries, the name's second piece goes to position 247 and its first to 234, and the name is
  // read from 234 on.
  char16_t lfn[kLfnChars + 1] = {};
  size_t lfnStart = kLfnChars;
  uint32_t lfnCount = 0;
  bool chainOpen = false;
  size_t chainOffset = 0;
  uint8_t chainChecksum = 0;
  // Turns false at an end marker: nothing follows it in the directory, so a chain open there has
  // no continuation to look for.
  bool ranToEnd = true;

  for (size_t off = 0; off + kFatDirEntryBytes <= length; off += kFatDirEntryBytes) {
    const uint8_t* e = buffer + off;
    if (e[0] == fatdir::kEndMarker) {
      ranToEnd = false;
      break;
    }
    // The second argument says whether a further entry still lies in the buffer. An implausible
    // entry drops the pieces collected so far, or the next short entry would take a name that is
    // not its own.
    if (!IsPlausibleDirEntry(e, off + 2 * kFatDirEntryBytes <= length)) {
      chainOpen = false;
      lfnCount = 0;
      lfnStart = kLfnChars;
      continue;
    }
    if (FatEntryIsLongName(e)) {
      if (!chainOpen) {
        chainOpen = true;
        // Remembered so that a cut chain can be copied from its first entry on.
        chainOffset = off;
        lfnCount = 0;
        lfnStart = kLfnChars;
      }
      if (++lfnCount >= kMaxLfnEntries) return;
      lfnStart -= 13;
      LfnCharacters(e, lfn + lfnStart);
      // The entries of one chain carry the same checksum, so the latest one serves to find the
      // rest if the buffer ends here.
      chainChecksum = e[fatdir::kLfnChecksum];
      continue;
    }
    // A short entry ends the long-name collection.
    std::string longName;
    if (chainOpen) {
      // The name stops at its first zero; the unused characters behind it in the last piece are
      // padding. A name that fills its pieces exactly has no zero and ends at the array's end.
      size_t end = lfnStart;
      while (end < kLfnChars && lfn[end] != 0) ++end;
      longName = Utf16ToUtf8(lfn + lfnStart, end - lfnStart);
    }
    // Reset before the entry is examined, since several paths below leave it with continue and the
    // next entry must start without a name.
    chainOpen = false;
    lfnCount = 0;
    lfnStart = kLfnChars;

    const uint8_t attr = FatEntryAttributes(e);
    const bool deleted = FatEntryIsDeleted(e);
    const bool highClear = ReadLe16(e + fatdir::kClusterHigh) == 0;
    if ((attr & fatattr::kDirectory) != 0) {
      const std::string name = longName.empty() ? ShortName(e, true) : longName;
      // From here on, the buffer's entries are filed under the cluster that "." names.
      if (name == ".") {
        cluster = FatEntryCluster32(e);
        continue;
      }
      if (name.empty() || name.rfind("..", 0) == 0) continue;
      uint32_t first = FatEntryCluster32(e);
      // Needs a layout, because the guess reads the candidate clusters. Without one the low half
      // is kept as it is.
      if (deleted && highClear && layout.known() && first != 0)
        first |= GuessDirClusterHighWord(layout, static_cast<uint16_t>(first)) << 16;
      // A folder without a cluster cannot be a key, and one that starts at its own parent would
      // make the way up a loop.
      if (first == 0 || first == cluster) continue;
      StageFolder(e, name, cluster, first, sector, layout);
    } else if ((attr & fatattr::kArchive) != 0) {
      const std::string name = longName.empty() ? ShortName(e, false) : longName;
      if (name.empty()) continue;
      uint32_t first = FatEntryCluster32(e);
      // A file of size 0 has no content to compare with, so its cluster is not guessed.
      const bool guess = deleted && highClear && first != 0 && FatEntrySize(e) != 0;
      if (guess && layout.known())
        first |= GuessFileClusterHighWord(layout, name, static_cast<uint16_t>(first)) << 16;
      // With no layout the guess is put off: the flag travels with the waiting record, and
      // WriteEntryRecord makes the guess once a layout is found.
      ListFile(e, name, cluster, first, sector, layout, guess && !layout.known());
      // Marks the folders above a listed file; WriteFolders goes through the marked ones, so
      // staging a folder is not enough to have it written.
      MarkPathFolders(cluster, layout, sector, directorySector);
    }
  }

  // Three conditions for handing the chain on: still open, no end marker seen, and small enough
  // for the fixed array in the carry-over. Otherwise the pieces are dropped.
  if (chainOpen && ranToEnd && length - chainOffset <= deepfat::kMaxCarryOverBytes) {
    LfnCarryOver& carry = result->carryOver;
    carry.checksum = chainChecksum;
    carry.layout = layout;
    carry.cluster = cluster;
    carry.byteCount = static_cast<uint32_t>(length - chainOffset);
    // The position of the buffer's directory goes along, so that the completed entry is filed
    // where its chain began.
    carry.sector = sector;
    std::memcpy(carry.bytes, buffer + chainOffset, carry.byteCount);
    result->hasCarryOver = true;
  }
}

void CProfessionalFatRecovery::ParseFragment(const uint8_t* buffer, size_t length,
                                             ClusterPlacement layout, uint64_t sector,
                                             uint32_t cluster) {
  // A lookup may fail too; the files are then kept in entryRecords_ until a layout places them.
  if (!layout.known()) layout = FindLayoutForCluster(sector, cluster);
  ParseAndJoin(buffer, length, layout, sector, cluster);
}

void CProfessionalFatRecovery::ParseAndJoin(const uint8_t* buffer, size_t length,
                                            const ClusterPlacement& layout, uint64_t sector,
                                            uint32_t cluster) {
  ParseResult parsed;
  ParseDirectorySector(buffer, length, layout, sector, cluster, &parsed);
  // Each join consumes a pending sector, so this ends.
  while (parsed.hasCarryOver) {
    // The joined buffer holds only the cut pieces and the sector that continues them, so entries
    // before the cut are not listed twice. It can itself end inside a chain, hence the loop.
    std::vector<uint8_t> joined;
    if (!FindPendingContinuation(parsed.carryOver, &joined)) {
      // Nothing held fits yet; MatchCarryOver offers the stored chain to sectors examined later.
      StoreCarryOver(parsed.carryOver);
      return;
    }
    ParseResult next;
    ParseDirectorySector(joined.data(), joined.size(), layout, sector, cluster, &next);
    parsed = next;
  }
}

// ---- long names cut at a buffer's end ----

bool CProfessionalFatRecovery::FindPendingContinuation(const LfnCarryOver& carry,
                                                       std::vector<uint8_t>* joined) {
  const auto bucket = pendingByChecksum_.find(carry.checksum);
  if (bucket == pendingByChecksum_.end()) return false;
  for (const uint64_t sectorNumber : bucket->second) {
    auto it = pendingSectors_.find(sectorNumber);
    if (it == pendingSectors_.end() || it->second.consumed) continue;
    const std::vector<uint8_t>& copy = it->second.copy;
    // Only a sector that opens with a long-name entry is tested for its position, and only under a
    // known layout. One that opens with the short entry is accepted on its checksum.
    if (FatEntryIsLongName(copy.data()) && carry.layout.known()) {
      // In the same cluster, or at the start of another: a chain cut at a cluster's end goes
      // on in the directory's next cluster, wherever that lies.
      const uint64_t data = carry.layout.dataArea();
      if (sectorNumber < data) continue;
      const uint64_t d = sectorNumber - data;
      // With data at sector 1000, 8 sectors per cluster and a chain cut in cluster 5, sector 1027
      // is in the same cluster and fits, 1040 starts cluster 7 and fits, and 1035 lies inside
      // cluster 6 and is refused.
      if (d / carry.layout.sectorsPerCluster + 2 != carry.cluster &&
          d % carry.layout.sectorsPerCluster != 0)
        continue;
    }
    joined->assign(carry.bytes, carry.bytes + carry.byteCount);
    // Must come before the copy is cleared, since the reference points at that same vector.
    joined->insert(joined->end(), copy.begin(), copy.end());
    // The entry stays in the map without its bytes; the flag makes later searches and
    // ResolvePendingSectors pass over it.
    it->second.consumed = 1;
    it->second.copy.clear();
    it->second.copy.shrink_to_fit();
    // Erasing ends the validity of the loop's iterator, so the return has to follow directly.
    bucket->second.erase(sectorNumber);
    return true;
  }
  return false;
}

void CProfessionalFatRecovery::StoreCarryOver(const LfnCarryOver& carry) {
  // The number is the key in carryOvers_ and the value in both indexes. It grows with each stored
  // chain, so the smallest one found is the oldest.
  const uint64_t seq = nextCarrySeq_++;
  carryOvers_.emplace(seq, carry);
  carryByChecksum_.emplace(carry.checksum, seq);
  carryBySector_.emplace(carry.sector, seq);
}

bool CProfessionalFatRecovery::MatchCarryOver(const uint8_t* sector, uint64_t sectorNumber,
                                              std::vector<uint8_t>* joined, uint32_t* cluster,
                                              uint64_t* carrySector, ClusterPlacement* carryLayout) {
  // Looks for a stored chain that this sector completes. On success the chain leaves the store and
  // its position goes to the caller; on failure the outputs are not touched.
  if (carryOvers_.empty()) return false;
  uint64_t best = UINT64_MAX;
  // Live entries and long-name entries are matched by checksum. A deleted short entry has lost its
  // first character, so its checksum cannot be computed and nearness decides instead.
  if (FatEntryIsLongName(sector) || !FatEntryIsDeleted(sector)) {
    uint8_t checksum = 0;
    if (ContinuationChecksum(sector, &checksum)) {
      const auto range = carryByChecksum_.equal_range(checksum);
      // Several chains can share one checksum, which is a single byte; the oldest is taken.
      for (auto it = range.first; it != range.second; ++it) best = std::min(best, it->second);
    }
  } else {
    // A deleted short entry: a chain cut in the same cluster, a few sectors before.
    uint32_t maxSpc = 0;
    for (const ClusterPlacement& l : layouts_) maxSpc = std::max(maxSpc, l.sectorsPerCluster);
    // With at most 8 sectors per cluster, sector 1005 is compared with chains cut from 997 to
    // 1005. The clamp to 0 keeps the unsigned subtraction from wrapping near the start of the
    // disk.
    const uint64_t from = sectorNumber >= maxSpc ? sectorNumber - maxSpc : 0;
    for (auto it = carryBySector_.lower_bound(from);
         it != carryBySector_.end() && it->first <= sectorNumber; ++it) {
      const LfnCarryOver& c = carryOvers_.at(it->second);
      // The range was set by the largest cluster of any layout, so each chain is measured again
      // with the cluster size of its own.
      if (c.layout.known() && sectorNumber - c.sector < c.layout.sectorsPerCluster)
        best = std::min(best, it->second);
    }
  }
  if (best == UINT64_MAX) return false;

  // Copied, because the stored one is erased on the next line while its fields are still needed.
  const LfnCarryOver carry = carryOvers_.at(best);
  carryOvers_.erase(best);
  // Chains with the same checksum share a key, so the one with this number has to be picked out.
  // Left in an index, the number would lead a later at() to a missing chain and throw. The sector
  // index below is treated alike for the same reason.
  for (auto it = carryByChecksum_.equal_range(carry.checksum).first;
       it != carryByChecksum_.end() && it->first == carry.checksum; ++it) {
    if (it->second == best) {
      carryByChecksum_.erase(it);
      break;
    }
  }
  for (auto it = carryBySector_.lower_bound(carry.sector);
       it != carryBySector_.end() && it->first == carry.sector; ++it) {
    if (it->second == best) {
      carryBySector_.erase(it);
      break;
    }
  }
  joined->assign(carry.bytes, carry.bytes + carry.byteCount);
  // Exactly one sector is appended, so the caller's buffer must hold at least bytesPerSector_
  // bytes.
  joined->insert(joined->end(), sector, sector + bytesPerSector_);
  *cluster = carry.cluster;
  *carrySector = carry.sector;
  *carryLayout = carry.layout;
  return true;
}

// ---- sectors that wait for a layout ----

void CProfessionalFatRecovery::KeepPendingSector(const uint8_t* sector, uint64_t sectorNumber) {
  ClusterPlacement layout;
  uint32_t cluster = 0;
  // A sector that opens with the middle of a long-name chain waits: the chain's start may lie
  // in a sector still to come (a folder's clusters are in any order on the disk), and parsed
  // now, its name would lose the start. Only when nothing more can wait is it parsed at once.
  const bool midChain = FatEntryIsLongName(sector) && !FatEntryIsDeleted(sector) &&
                        (sector[fatdir::kLfnSequence] & fatdir::kLfnLastFlag) == 0;
  // Tests whether one more sector would exceed the limit: with 512-byte sectors, 262144 copies
  // fit.
  const bool pendingFull =
      (pendingSectors_.size() + 1) * static_cast<uint64_t>(bytesPerSector_) > kMaxPendingBytes;
  if ((!midChain || pendingFull) && PlaceSectorAtClusterStart(sectorNumber, &layout, &cluster)) {
    currentRun_ = ClusterRun{layout, cluster, sectorNumber};
    ParseFragment(sector, static_cast<size_t>(bytesPerSector_), layout, sectorNumber, cluster);
    return;
  }
  auto existing = pendingSectors_.find(sectorNumber);
  // At the limit a new sector is dropped, while one already held may still be replaced, as that
  // takes no further room.
  if (existing == pendingSectors_.end() &&
      (pendingSectors_.size() + 1) * static_cast<uint64_t>(bytesPerSector_) > kMaxPendingBytes)
    return;
  if (existing != pendingSectors_.end()) {
    // The checksum of the old copy is not at hand, so all buckets are searched; an entry left
    // behind would offer the new bytes under the old checksum.
    for (auto& bucket : pendingByChecksum_) bucket.second.erase(sectorNumber);
  }
  PendingDirSector& pending = pendingSectors_[sectorNumber];
  pending.consumed = 0;
  pending.copy.assign(sector, sector + bytesPerSector_);
  uint8_t checksum = 0;
  // A sector without a checksum is held all the same and gets its turn in ResolvePendingSectors.
  if (ContinuationChecksum(sector, &checksum)) pendingByChecksum_[checksum].insert(sectorNumber);
}

void CProfessionalFatRecovery::ResolvePendingSectors() {
  // Each sector still waiting is tried in a fixed order: as the rest of a stored chain, as the
  // start of a cluster, as part of the cluster placed last, and at last by whichever layout
  // SelectLayout gives.
  resolveRun_ = {};
  for (auto& [sectorNumber, pending] : pendingSectors_) {
    if (pending.consumed) continue;
    // Taken now, so that a chain cut at its own end is never joined with itself.
    pending.consumed = 1;
    std::vector<uint8_t> copy = std::move(pending.copy);
    uint8_t checksum = 0;
    if (ContinuationChecksum(copy.data(), &checksum)) {
      auto bucket = pendingByChecksum_.find(checksum);
      // Taken out of the index too, as its bytes have been moved away.
      if (bucket != pendingByChecksum_.end()) bucket->second.erase(sectorNumber);
    }

    std::vector<uint8_t> joined;
    uint32_t cluster = 0;
    uint64_t carrySector = 0;
    ClusterPlacement layout;
    if (MatchCarryOver(copy.data(), sectorNumber, &joined, &cluster, &carrySector, &layout)) {
      // Parsed at the place where the chain was cut, since the joined buffer begins with that
      // directory's entries.
      ParseFragment(joined.data(), joined.size(), layout, carrySector, cluster);
      continue;
    }
    if (PlaceSectorAtClusterStart(sectorNumber, &layout, &cluster)) {
      // The empty placement makes ParseFragment look up the layout from the sector and cluster
      // itself.
      ParseFragment(copy.data(), copy.size(), ClusterPlacement{}, sectorNumber, cluster);
      // Kept for the sectors that follow inside this cluster, which have no cluster start of their
      // own to be recognised by.
      resolveRun_ = ClusterRun{layout, cluster, sectorNumber};
      continue;
    }
    // Only a sector inside the last placed cluster belongs to it.
    if (!resolveRun_.empty() && sectorNumber >= resolveRun_.sector &&
        sectorNumber - resolveRun_.sector <
            ClusterSectorCount(resolveRun_.layout, resolveRun_.cluster)) {
      // Given the cluster's first sector, not its own, so that entries from one cluster share one
      // directory position.
      ParseFragment(copy.data(), copy.size(), resolveRun_.layout, resolveRun_.sector,
                    resolveRun_.cluster);
      continue;
    }
    layout = SelectLayout(sectorNumber);
    if (!layout.known()) continue;  // no layout at all: its entries stay unlisted
    const uint64_t data = layout.dataArea();
    if (sectorNumber >= data) {
      // With data at 1000 and 8 sectors per cluster, sector 1019 is 19 / 8 + 2 = cluster 4.
      const uint64_t c = (sectorNumber - data) / layout.sectorsPerCluster + 2;
      // Cluster numbers are 32 bits wide; a larger one would be cut to a wrong cluster.
      if (c > UINT32_MAX) continue;
      cluster = static_cast<uint32_t>(c);
    } else if (data - sectorNumber <= layout.rootSectors) {
      // Cluster 0 stands for the fixed root area, which lies directly in front of the data area.
      cluster = 0;
    } else {
      continue;  // in front of the data area and of the root: no directory of this layout
    }
    ParseFragment(copy.data(), copy.size(), layout, ClusterFirstSector(layout, cluster), cluster);
  }
  // Cleared only after the loop, because parsing one sector can join others that are still held.
  pendingSectors_.clear();
  pendingByChecksum_.clear();
}

// ---- records ----

void CProfessionalFatRecovery::StageFolder(const uint8_t* entry, const std::string& name,
                                           uint32_t parent, uint32_t firstCluster,
                                           uint64_t sector, const ClusterPlacement& layout) {
  FolderStage stage;
  ClearRecord(&stage.record);
  FoundFileRecord& r = stage.record;
  r.driveLetter = driveLetter_;
  r.engineKind = engineKind_;
  r.isFolder = 1;
  r.contentCheck = 1;
  // Holds the parent's cluster while the folder is staged; WriteFolders puts the record's real
  // index here.
  r.recordIndex = parent;
  r.itemId = firstCluster;
  FillTimes(entry, &r);
  r.entrySector = sector;
  SetRecordName(&r, name);
  stage.layout = layout;
  // The first cluster is the key, so a later entry with the same one replaces the earlier.
  stagedFolders_[firstCluster] = stage;
  // Only a live folder can serve as a head: deleting a folder frees its FAT chain, which leaves
  // nothing to follow.
  if (!FatEntryIsDeleted(entry)) chainHeads_.AddHead(firstCluster);
}

void CProfessionalFatRecovery::ListFile(const uint8_t* entry, const std::string& name,
                                        uint32_t parent, uint32_t firstCluster, uint64_t sector,
                                        const ClusterPlacement& layout, bool guessLater) {
  FoundFileRecord r;
  ClearRecord(&r);
  r.driveLetter = driveLetter_;
  r.engineKind = engineKind_;
  r.itemId = firstCluster;
  FillTimes(entry, &r);
  r.size = FatEntrySize(entry);
  r.entrySector = sector;
  SetRecordName(&r, name);
  // The parent's cluster travels in this field until WriteRecord replaces it with the record's
  // index.
  r.recordIndex = parent;
  // Without a layout neither the cluster size nor the data area is known, so the record waits with
  // its directory's sector and cluster as the means to place it.
  if (!layout.known()) {
    FatEntryRecord waiting;
    waiting.record = r;
    waiting.guessHighWord = guessLater ? 1 : 0;
    entryRecords_.push_back(waiting);
    // A layout known already may place it at once.
    const ClusterPlacement now = FindLayoutForCluster(sector, parent);
    // Written through the element in the list, not the local copy, so that its written flag is set
    // there and WriteDirectoryEntries passes over it.
    if (now.known()) WriteEntryRecord(entryRecords_.back(), now);
    return;
  }
  WriteRecord(r, layout, parent);
}

void CProfessionalFatRecovery::WriteRecord(FoundFileRecord r, const ClusterPlacement& layout,
                                           uint32_t parent) {
  if (!store_) return;
  r.clusterBytes = static_cast<uint32_t>(bytesPerSector_) * layout.sectorsPerCluster;
  r.dataStartSector = layout.dataStart;
  r.partitionStartSector = layout.volumeStart;
  // Comes after the placement fields are set, because the check computes the file's first sector
  // from them.
  r.contentCheck = CheckFirstCluster(r, layout.sectorsPerCluster);
  const uint32_t depth = DirectoryDepth(layout, parent);
  FoundFileRecord* slot = store_->NextRecordSlot();
  const uint32_t index = store_->RecordCount();
  *slot = r;
  // The copied record still has the parent's cluster here, so the index must be set after the
  // copy. The parent lives on in the relation's key.
  slot->recordIndex = index;
  store_->AddRelation(MakeRelationKey(depth, parent), index, r.itemId, nullptr);
}

void CProfessionalFatRecovery::WriteEntryRecord(FatEntryRecord& waiting,
                                                const ClusterPlacement& layout) {
  // Guards against a second record for the same entry; the count lets WriteDirectoryEntries see
  // when the list is done.
  if (waiting.written) return;
  waiting.written = 1;
  ++entryRecordsWritten_;
  FoundFileRecord r = waiting.record;
  const uint32_t parent = r.recordIndex;
  if (waiting.guessHighWord) {
    const std::string name = RecordName(r);
    // The low half was stored when the entry was parsed, and with a high half of zero the guess
    // can simply be merged in.
    r.itemId |= GuessFileClusterHighWord(layout, name, static_cast<uint16_t>(r.itemId)) << 16;
  }
  WriteRecord(r, layout, parent);
  // The folders above it could not be followed without a layout.
  MarkPathFolders(parent, layout, r.entrySector, r.entrySector);
}

void CProfessionalFatRecovery::WriteDirectoryEntries() {
  if (entryRecords_.empty() || layouts_.empty()) return;
  // Every record met a layout known at its arrival, so only the layouts added since the last
  // pass are new to them.
  for (size_t li = layoutsCheckedForEntries_; li < layouts_.size(); ++li) {
    const ClusterPlacement layout = layouts_[li];
    for (FatEntryRecord& waiting : entryRecords_) {
      if (waiting.written) continue;
      // A layout fits when it puts the record's directory cluster exactly at the sector where the
      // entry was found.
      if (ClusterFirstSector(layout, waiting.record.recordIndex) == waiting.record.entrySector)
        WriteEntryRecord(waiting, layout);
    }
  }
  layoutsCheckedForEntries_ = layouts_.size();
  // The list is emptied only when all its records are written; until then the written ones stay
  // and are skipped by their flag.
  if (entryRecordsWritten_ == entryRecords_.size()) {
    entryRecords_.clear();
    entryRecordsWritten_ = 0;
  }
}

void CProfessionalFatRecovery::MarkPathFolders(uint32_t cluster, const ClusterPlacement& layout,
                                               uint64_t sector, uint64_t directorySector) {
  // Climbs from a file's directory to the root and marks each folder on the way. The parent comes
  // from a staged entry if there is one, otherwise from the ".." on the disk.
  uint32_t cur = cluster;
  ClusterPlacement curLayout = layout;
  uint64_t curSector = sector;
  std::vector<uint32_t> walked;
  std::unordered_set<uint32_t> visited;
  bool complete = true;
  // The climb ends at the root, at cluster 0 or 1, or at a cluster already visited, so damaged
  // parent links cannot keep it running.
  while (cur >= 2 && cur != rootCluster_ && visited.insert(cur).second) {
    // A folder whose way up was followed to its end before needs no second walk.
    if (completeWalks_.count(cur) != 0) break;
    walked.push_back(cur);
    auto [it, inserted] = pathFolders_.emplace(cur, PathFolderEntry{curLayout, curSector});
    // A mark made before the layout was known is replaced once one is, so that WriteFolders need
    // not search for it.
    if (!inserted && !it->second.layout.known() && curLayout.known())
      it->second = PathFolderEntry{curLayout, curSector};
    const auto staged = stagedFolders_.find(cur);
    if (staged != stagedFolders_.end()) {
      const uint32_t parent = staged->second.record.recordIndex;
      if (parent == cur) break;
      // The sector and layout of the folder's entry describe the directory that holds it, so they
      // are carried up to the parent.
      curSector = staged->second.record.entrySector;
      curLayout = staged->second.layout;
      cur = parent;
      continue;
    }
    uint32_t parent = 0;
    // Fails without a layout or when the cluster cannot be read. The walk is then not remembered,
    // and a later file below can try again.
    if (GetParentCluster(cur, curLayout, &parent) != 0) {
      complete = false;
      break;
    }
    if (parent == cur) break;
    cur = parent;
    curSector = directorySector;
  }
  // The root, a loop and a path already known as complete all count as an end; only a parent that
  // could not be found leaves these folders open to another walk.
  if (complete) completeWalks_.insert(walked.begin(), walked.end());
}

void CProfessionalFatRecovery::WriteFolders() {
  if (!store_) return;
  for (const auto& [folderCluster, path] : pathFolders_) {
    // A marked folder whose entry was met is written with its name and times; one known only by
    // its cluster gets a made-up name.
    const auto staged = stagedFolders_.find(folderCluster);
    if (staged != stagedFolders_.end()) {
      const FolderStage& stage = staged->second;
      const uint32_t parent = stage.record.recordIndex;
      ClusterPlacement layout = stage.layout;
      if (!layout.known()) layout = FindLayoutContaining(stage.record.entrySector, parent);
      FoundFileRecord* slot = store_->NextRecordSlot();
      const uint32_t index = store_->RecordCount();
      *slot = stage.record;
      // Set after the copy, which brought the parent's cluster into this field; the parent was
      // saved above.
      slot->recordIndex = index;
      slot->contentCheck = 1;
      const std::string name = RecordName(stage.record);
      if (!layout.known()) continue;  // written, but filed under no folder
      store_->AddRelation(MakeRelationKey(DirectoryDepth(layout, parent), parent), index,
                          folderCluster, name.c_str());
      continue;
    }
    ClusterPlacement layout = path.layout;
    if (!layout.known()) layout = FindLayoutContaining(path.sector, folderCluster);
    if (!layout.known()) continue;
    uint32_t parent = folderCluster;
    if (GetParentCluster(folderCluster, layout, &parent) != 0) parent = folderCluster;
    const uint32_t depth = DirectoryDepth(layout, parent);
    char name[32];
    // Cluster 1234 gives "LostFolder1234". Ten letters and at most ten digits fit the 32 bytes.
    std::snprintf(name, sizeof name, "LostFolder%u", folderCluster);
    FoundFileRecord* slot = NewRecord(engineKind_, true, 1);
    if (slot == nullptr) continue;
    const uint32_t index = slot->recordIndex;
    slot->itemId = folderCluster;
    SetRecordName(slot, name);
    store_->AddRelation(MakeRelationKey(depth, parent), index, folderCluster, name);
  }
}

// ---- walks over the disk ----

int32_t CProfessionalFatRecovery::CountDirectoryDepth(const ClusterPlacement& layout, uint32_t cluster,
                                                      uint32_t* depth) {
  *depth = 0;
  // Counts the folders from this one up to the root, which is 0 itself. For a folder at cluster 20
  // inside one at cluster 10 in the root, the walk counts 20, goes to 10, counts it, and stops at
  // the ".." of 0 with depth 2.
  if (!layout.known() || cluster == 0) return 0;
  // Every step needs a cluster not met before, so the walk ends within the volume's clusters.
  const uint64_t limit = MaxClusterWalk(layout);
  std::unordered_set<uint32_t> visited;
  std::vector<uint8_t> head;
  uint32_t cur = cluster;
  while (visited.size() < limit) {
    if (cur == rootCluster_) return 0;
    visited.insert(cur);
    const uint64_t first = ClusterFirstSector(layout, cur);
    if (first == kInvalidSector) return winerr::kInvalidParameter;
    const int32_t rc = ReadVolume(first, kDirReadBytes, &head);
    // The steps counted before a failed read stay in *depth.
    if (rc != 0) return rc;
    if (head.size() < kFatDirEntryBytes || IsVolumeLabel(head.data()))
      return 0;
    // Counted before the dot entries are tested: a cluster without them still adds one level, but
    // offers no way further up.
    ++*depth;
    if (!StartsWithDotPair(head.data(), head.size())) return 0;
    const uint32_t parent = FatEntryCluster32(head.data() + kFatDirEntryBytes);
    if (parent == 0 || visited.count(parent) != 0) return 0;
    cur = parent;
  }
  return 0;
}

uint32_t CProfessionalFatRecovery::DirectoryDepth(const ClusterPlacement& layout, uint32_t cluster) {
  if (!layout.known() || cluster == 0) return 0;
  // The layout is part of the key, since the same cluster number lies elsewhere under another
  // layout.
  const auto key = std::make_pair(layout, cluster);
  const auto it = depthCache_.find(key);
  if (it != depthCache_.end()) return it->second;
  uint32_t depth = 0;
  CountDirectoryDepth(layout, cluster, &depth);
  depthCache_.emplace(key, depth);
  return depth;
}

int32_t CProfessionalFatRecovery::GetParentCluster(uint32_t cluster, const ClusterPlacement& layout,
                                                   uint32_t* parent) {
  // *parent is written only on success, so a caller's preset value survives a failure.
  if (!layout.known() || cluster == 0) return winerr::kInvalidParameter;
  const uint64_t first = ClusterFirstSector(layout, cluster);
  if (first == kInvalidSector || !SectorInVolume(first)) return winerr::kInvalidParameter;
  const auto key = std::make_pair(layout, cluster);
  const auto cached = parentCache_.find(key);
  if (cached != parentCache_.end()) {
    *parent = cached->second;
    return 0;
  }
  std::vector<uint8_t> head;
  const int32_t rc = ReadVolume(first, kDirReadBytes, &head);
  // Returns before anything is cached, so a failed read can be repeated later.
  if (rc != 0) return rc;
  // The root is the answer unless the cluster opens with dot entries, and it also replaces a ".."
  // of 0.
  uint32_t found = rootCluster_;
  if (StartsWithDotPair(head.data(), head.size()) && !IsVolumeLabel(head.data())) {
    found = FatEntryCluster32(head.data() + kFatDirEntryBytes);
    if (found == 0) found = rootCluster_;
  }
  parentCache_.emplace(key, found);
  *parent = found;
  return 0;
}

// The first high word (0 to 256) whose cluster's first sector fits; 0 when none does or the
// walk leaves the volume.
uint32_t CProfessionalFatRecovery::GuessHighWord(const ClusterPlacement& layout, uint16_t low,
                                                 const HeadFits& fits) {
  std::vector<uint8_t> head;
  for (uint32_t high = 0; high <= 256; ++high) {
    // A low half of 0x0010 with high word 2 gives 0x20010, cluster 131088.
    const uint32_t candidate = (high << 16) | low;
    const uint64_t first = ClusterFirstSector(layout, candidate);
    if (first == kInvalidSector || !SectorInVolume(first)) break;
    if (ReadVolume(first, static_cast<uint32_t>(bytesPerSector_), &head) != 0) break;
    // Callers merge the result with OR, so 0 leaves the cluster number unchanged, whether high
    // word 0 fitted or none did.
    if (fits(head, first)) return high;
  }
  return 0;
}

uint32_t CProfessionalFatRecovery::GuessDirClusterHighWord(const ClusterPlacement& layout,
                                                           uint16_t low) {
  // Any cluster that opens with dot entries fits; IdentifyDirectory compares the cluster named by
  // "." afterwards.
  return GuessHighWord(layout, low, [](const std::vector<uint8_t>& head, uint64_t) {
    return StartsWithDotPair(head.data(), head.size());
  });
}

uint32_t CProfessionalFatRecovery::GuessFileClusterHighWord(const ClusterPlacement& layout,
                                                            const std::string& name,
                                                            uint16_t low) {
  std::string extension;
  // The extension chooses the signature to test, so without one no candidate could be told from
  // another.
  if (!layout.known() || !GetExtension(name, &extension)) return 0;
  return GuessHighWord(layout, low, [&](const std::vector<uint8_t>& head, uint64_t first) {
    return CheckSignatureByExtension(head.data(), static_cast<int32_t>(head.size()),
                                     extension.c_str(), &disk_, bytesPerSector_, first) != 0;
  });
}

uint32_t CProfessionalFatRecovery::CheckFirstCluster(const FoundFileRecord& record,
                                                     uint32_t sectorsPerCluster) {
  // The result is 1 whenever nothing can be tested: no extension, cluster 1, no cluster size, no
  // room for the root area, or an unreadable sector. Another value can come only from the
  // signature check.
  std::string extension;
  if (!GetExtension(RecordName(record), &extension)) return 1;
  const uint32_t c = record.itemId;
  if (c == 1 || sectorsPerCluster == 0) return 1;
  const uint64_t data = record.partitionStartSector + record.dataStartSector;
  uint64_t sector = 0;
  if (c == 0) {
    // Keeps the unsigned subtraction below from wrapping.
    if (data < kRootAreaSectors) return 1;
    sector = data - kRootAreaSectors;
  } else {
    // With data at 1000 and 4 sectors per cluster, cluster 7 starts at 1000 + 5 * 4 = 1020.
    sector = data + static_cast<uint64_t>(c - 2) * sectorsPerCluster;
  }
  std::vector<uint8_t> head;
  if (ReadVolume(sector, static_cast<uint32_t>(bytesPerSector_), &head) != 0) return 1;
  return CheckSignatureByExtension(head.data(), static_cast<int32_t>(head.size()),
                                   extension.c_str(), &disk_, bytesPerSector_, sector);
}
