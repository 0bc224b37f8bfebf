// Where records lie on the source, and reading them: the known $MFTs (the volume's own and any
// other the sweep met) and the NTFS volumes of the source besides the one the scan starts at.
// A whole disk starts with its
// partition table, not a volume: a record that no known $MFT holds belongs to the volume it
// lies in, found through the table (read as the device list reads it) or through the boot
// sector the sweep meets before the volume's records, or the backup boot sector after them.
// A volume is confirmed by its own sectors (a boot sector where it starts, its backup where it
// ends, or its $MFT's first record where the run list puts it); file data is read only through
// a confirmed placement.
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/ntfs/ntfs_volume_map.h"
#include "platform/win_error.h"
#include "platform/block_devices.h"

namespace {

struct SourceTable {
  uint32_t sectorBytes = 0;
  PartitionTable table;
};

// The tables the source's first sectors hold: a disk's at its own sector size, an image's at
// each size that parses.
std::vector<SourceTable> TablesOf(const DeviceFile& device, bool image) {
  std::vector<SourceTable> tables;
  if (!image) {
    SourceTable t;
    t.sectorBytes = device.SectorSize();
    ReadPartitionTable(device, 0, &t.table);
    tables.push_back(t);
    return tables;
  }
  for (uint32_t sectorSize : kImageSectorSizes) {
    SourceTable t;
    t.sectorBytes = sectorSize;
    if (ReadPartitionTable(device, sectorSize, &t.table) == 0 && t.table.present)
      tables.push_back(t);
  }
  return tables;
}


constexpr uint32_t kBootReadBytes = 4096;

// The cluster size to assume before any record tells better, by the partition's size.
uint32_t GuessClusterBytes(uint64_t sectors, uint32_t sectorBytes) {
  const double mib = static_cast<double>(sectors) * sectorBytes / (1024.0 * 1024.0);
  const double k = sectorBytes / 512.0;
  uint32_t sectorsPerCluster = 8;
  if (mib <= 7 * k)
    sectorsPerCluster = 8;
  else if (mib <= 512 * k)
    sectorsPerCluster = 1;
  else if (mib <= 1024 * k)
    sectorsPerCluster = 2;
  else if (mib <= 2048 * k)
    sectorsPerCluster = 4;
  return sectorsPerCluster * sectorBytes;
}

bool SameRuns(const DataRunList& a, const DataRunList& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].clusterCount != b[i].clusterCount || a[i].lcnOffset != b[i].lcnOffset ||
        a[i].sparse != b[i].sparse)
      return false;
  }
  return true;
}

}  // namespace

void NtfsVolumeMap::Reset(uint64_t partitionStart, uint64_t sectorCount, uint32_t sectorBytes,
                          bool image) {
  partitionStart_ = partitionStart;
  sectorCount_ = sectorCount;
  sectorBytes_ = sectorBytes;
  image_ = image;
  knownMfts_.clear();
  volumes_.clear();
  mirrors_.clear();
  bitmaps_.clear();
  tableAtStart_ = false;
  bootClusterBytes_ = 0;
  ownClusterBytes_ = 0;
  clusterVotes_.clear();
  learnt_ = 0;
  geometry_ = DefaultRecordGeometry(sectorBytes_);
  defaultClusterBytes_ = GuessClusterBytes(sectorCount_, sectorBytes_);
}

int32_t NtfsVolumeMap::ReadScanStart() {
  std::vector<uint8_t> boot(std::max(kBootReadBytes, sectorBytes_));
  uint32_t got = 0;
  const int32_t rc = ReadSourceBytes(partitionStart_, kBootReadBytes, boot.data(), &got);
  if (rc != 0 && got < 512) return rc;
  NtfsBootSector parsed;
  if (!ParseVolumeBoot(boot.data(), got, &parsed)) {
    // Not NTFS at its start: still usable, every record is then placed on its own, in the
    // NTFS partition it lies in when this is a whole disk.
    if (partitionStart_ == 0) NotePartitionVolumes();
    return winerr::kSuccess;
  }
  bootClusterBytes_ = static_cast<uint32_t>(parsed.ClusterBytes());
  defaultClusterBytes_ = bootClusterBytes_;
  geometry_ = GeometryForVolume(parsed, sectorBytes_);
  AddMftOfVolume(partitionStart_, parsed);
  return winerr::kSuccess;
}

NtfsPlacement NtfsVolumeMap::Place(uint64_t sector, uint32_t number, uint32_t recordBytes) const {
  NtfsPlacement p;
  for (const auto& [key, mft] : knownMfts_) {
    p.mft = &mft;
    uint64_t located = 0;
    if (Locate(p, number, &located) && located == sector) {
      p.volumeStart = mft.volumeStart;
      p.clusterBytes = mft.clusterBytes;
      p.recordBytes = mft.recordBytes;
      p.volumeClusters = mft.volumeClusters;
      p.confirmed = true;
      return p;
    }
  }
  // No known $MFT holds it here: assume the $MFT runs unbroken up to this record, in the
  // volume the record lies in.
  p = NtfsPlacement{};
  p.recordBytes = recordBytes;
  if (!PlaceInVolume(sector, &p)) {
    p.confirmed = !tableAtStart_;
    p.volumeStart = partitionStart_;
    p.clusterBytes = defaultClusterBytes_;
    p.volumeClusters = sectorCount_ * sectorBytes_ / std::max<uint32_t>(1, p.clusterBytes);
  }
  const uint64_t recordSectors = std::max<uint64_t>(1, recordBytes / sectorBytes_);
  uint64_t back = 0;
  if (!__builtin_mul_overflow(static_cast<uint64_t>(number), recordSectors, &back) &&
      sector >= p.volumeStart && back <= sector - p.volumeStart) {
    p.mftStart = sector - back;
    p.mftStartValid = true;
  }
  return p;
}

void NtfsVolumeMap::NoteClusterBytes(uint32_t clusterBytes) {
  // The boot sector's value holds for the whole scan; otherwise the size most records agree
  // on wins, so that one damaged record cannot set it for the rest.
  if (bootClusterBytes_ != 0 || clusterBytes == 0 || clusterBytes % sectorBytes_ != 0) return;
  const uint32_t votes = ++clusterVotes_[clusterBytes];
  const auto current = clusterVotes_.find(defaultClusterBytes_);
  const uint32_t currentVotes = current == clusterVotes_.end() ? 0 : current->second;
  if (clusterBytes != defaultClusterBytes_ && votes > currentVotes)
    defaultClusterBytes_ = clusterBytes;
}

void NtfsVolumeMap::NoteSweptMft(uint64_t sector, const uint8_t* record, size_t size) {
  AddKnownMft(sector, record, size, nullptr);
}

bool NtfsVolumeMap::ParseVolumeBoot(const uint8_t* bytes, uint32_t size,
                                                NtfsBootSector* out) const {
  return ParseNtfsBootSector(bytes, size, out) && out->ClusterBytes() >= sectorBytes_ &&
         out->ClusterBytes() % sectorBytes_ == 0;
}

// The boot sector at `volumeStart`, when it is NTFS with clusters of whole sectors.
bool NtfsVolumeMap::ReadVolumeBoot(uint64_t volumeStart, NtfsBootSector* out) {
  std::vector<uint8_t> boot(std::max<uint32_t>(512, sectorBytes_));
  uint32_t got = 0;
  ReadSourceBytes(volumeStart, static_cast<uint32_t>(boot.size()), boot.data(), &got);
  return ParseVolumeBoot(boot.data(), got, out);
}

// The first sector of the volume whose backup boot sector `boot` is, at `absolute`: the backup
// lies just past the sectors the volume counts.
bool NtfsVolumeMap::BackupVolumeStart(const NtfsBootSector& boot, uint64_t absolute,
                                                  uint64_t* start) const {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(boot.totalSectors, uint64_t{boot.bytesPerSector}, &bytes) ||
      bytes % sectorBytes_ != 0 || bytes / sectorBytes_ > absolute)
    return false;
  *start = absolute - bytes / sectorBytes_;
  return true;
}

// Enters the $MFT that the volume's boot sector names, when its first record is there.
void NtfsVolumeMap::AddMftOfVolume(uint64_t volumeStart, const NtfsBootSector& boot) {
  const RecordGeometry geometry = GeometryForVolume(boot, sectorBytes_);
  uint64_t mftSector = 0;
  if (__builtin_mul_overflow(boot.mftLcn, boot.ClusterBytes() / sectorBytes_, &mftSector) ||
      __builtin_add_overflow(mftSector, volumeStart, &mftSector))
    return;
  std::vector<uint8_t> record;
  if (ReadRecordAt(mftSector, geometry.RecordBytes(), &record) != 0) return;
  if (!HasFileMagic(record.data(), record.size())) return;
  ApplyUpdateSequence(record.data(), record.size(), geometry);
  AddKnownMft(mftSector, record.data(), record.size(), &boot);
}

// The volume the scan starts at is placed as before, through partitionStart_. A volume known
// unconfirmed becomes confirmed when its own sectors say so.
void NtfsVolumeMap::NoteVolume(uint64_t start, const KnownVolume& volume) {
  if (start == partitionStart_) {
    // The scan's own volume without its boot sector: its backup tells the cluster size.
    if (bootClusterBytes_ == 0 && volume.confirmed) ownClusterBytes_ = volume.clusterBytes;
    return;
  }
  const auto [it, added] = volumes_.emplace(start, volume);
  if (added) ++learnt_;
  if (volume.listed) it->second.listed = true;
  if (!added && !it->second.confirmed && volume.confirmed) {
    ++learnt_;
    it->second.confirmed = true;
    it->second.clusterBytes = volume.clusterBytes;
    if (volume.clusters != 0) it->second.clusters = volume.clusters;
  }
}

void NtfsVolumeMap::NoteBootVolume(uint64_t start, const NtfsBootSector& boot) {
  KnownVolume volume;
  volume.clusterBytes = static_cast<uint32_t>(boot.ClusterBytes());
  volume.clusters = boot.TotalClusters();
  volume.confirmed = true;
  NoteVolume(start, volume);
}

// A partition of a table read at `tableSectorBytes`: its boot sector, else the backup boot
// sector at its last sector when that one counts the partition's sectors.
bool NtfsVolumeMap::PartitionBoot(const BlockPartition& p, uint32_t tableSectorBytes,
                                              NtfsBootSector* out) {
  if (p.startBytes % sectorBytes_ != 0) return false;
  if (ReadVolumeBoot(p.startBytes / sectorBytes_, out)) return true;
  if (p.lengthBytes < 2ull * tableSectorBytes) return false;
  const uint64_t lastByte = p.startBytes + p.lengthBytes - tableSectorBytes;
  uint64_t start = 0;
  return lastByte % sectorBytes_ == 0 && ReadVolumeBoot(lastByte / sectorBytes_, out) &&
         BackupVolumeStart(*out, lastByte / sectorBytes_, &start) &&
         start == p.startBytes / sectorBytes_;
}

// Every partition of a whole disk's table (as the device list reads it) that holds an NTFS
// volume (its boot sector or its backup), or is marked NTFS and lost both: its records lie in
// it. An image's table is taken at the sector size its volumes confirm, else at every size
// that parses, its volumes then unconfirmed.
void NtfsVolumeMap::NotePartitionVolumes() {
  const std::vector<SourceTable> tables = TablesOf(disk_->device, image_);
  if (tables.empty()) return;
  struct Found {
    uint64_t start = 0;
    KnownVolume volume;
    NtfsBootSector boot;
  };
  std::vector<Found> chosen;
  std::vector<Found> unconfirmed;
  for (size_t t = 0; t < tables.size(); ++t) {
    std::vector<Found> found;
    bool confirmed = false;
    for (const BlockPartition& p : tables[t].table.partitions) {
      if (p.container) continue;
      Found f;
      f.start = p.startBytes / sectorBytes_;
      f.volume.sectors = p.lengthBytes / sectorBytes_;
      if (PartitionBoot(p, tables[t].sectorBytes, &f.boot)) {
        f.volume.clusterBytes = static_cast<uint32_t>(f.boot.ClusterBytes());
        f.volume.confirmed = true;
        f.volume.listed = true;
        confirmed = true;
      } else if (p.typeByte != kNtfsPartitionType) {
        continue;
      }
      found.push_back(f);
    }
    if (confirmed) {
      chosen = std::move(found);
      break;
    }
    unconfirmed.insert(unconfirmed.end(), found.begin(), found.end());
  }
  // None confirmed: the partitions of every reading, until the $MFT's or the mirror's own
  // records confirm one of them.
  if (chosen.empty()) chosen = std::move(unconfirmed);
  tableAtStart_ = tables.front().table.present;
  for (const Found& f : chosen) {
    NoteVolume(f.start, f.volume);
    if (f.volume.confirmed) AddMftOfVolume(f.start, f.boot);
  }
}

// A boot sector met by the sweep opens a volume when the $MFT or its mirror that it names
// begins there with the $MFT's own record: from its sector when it is the volume's boot
// sector, from its sector less the volume's sectors when it is the backup at the volume's end.
// A stray copy names neither.
void NtfsVolumeMap::NoteSweptBootSector(const uint8_t* sector, uint32_t sectorBytes,
                                                    uint64_t absolute) {
  NtfsBootSector boot;
  if (!ParseVolumeBoot(sector, sectorBytes, &boot)) return;
  uint64_t start = absolute;
  if (!NamesItsMft(start, boot) &&
      !(BackupVolumeStart(boot, absolute, &start) && NamesItsMft(start, boot)))
    return;
  NoteBootVolume(start, boot);
  AddMftOfVolume(start, boot);
}

// Whether the $MFT or the mirror that `boot` names, in a volume starting at `start`, begins
// with the $MFT's own record.
bool NtfsVolumeMap::NamesItsMft(uint64_t start, const NtfsBootSector& boot) {
  const uint64_t perCluster = boot.ClusterBytes() / sectorBytes_;
  const uint32_t recordBytes = GeometryForVolume(boot, sectorBytes_).RecordBytes();
  for (uint64_t lcn : {boot.mftLcn, boot.mftMirrorLcn}) {
    uint64_t at = 0;
    if (!__builtin_mul_overflow(lcn, perCluster, &at) && !__builtin_add_overflow(at, start, &at) &&
        HoldsMftRecord(at, recordBytes))
      return true;
  }
  return false;
}

bool NtfsVolumeMap::HoldsMftRecord(uint64_t sector, uint32_t recordBytes) {
  std::vector<uint8_t> record;
  FileRecordHeader header;
  return ReadRecordAt(sector, recordBytes, &record) == 0 &&
         ParseFileRecordHeader(record.data(), record.size(), &header) && header.hasRecordNumber &&
         header.recordNumber == kNtfsRecordMft;
}

// The sectors a known volume spans from its start; 0: unknown.
uint64_t NtfsVolumeMap::VolumeSectors(const KnownVolume& volume) const {
  if (volume.sectors != 0) return volume.sectors;
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(volume.clusters, uint64_t{volume.clusterBytes}, &bytes)) return 0;
  return bytes / sectorBytes_;
}

// The known volume the sector lies in: the nearest that starts at or before it, unless a
// confirmed one before that holds it (a table's entry that starts inside a volume it does not
// describe).
bool NtfsVolumeMap::PlaceInVolume(uint64_t sector, NtfsPlacement* placement) const {
  auto it = volumes_.upper_bound(sector);
  if (it == volumes_.begin()) return false;
  --it;
  auto chosen = it;
  while (!it->second.confirmed && it != volumes_.begin()) {
    --it;
    if (it->second.confirmed && sector - it->first < VolumeSectors(it->second)) chosen = it;
  }
  const KnownVolume& volume = chosen->second;
  placement->volumeStart = chosen->first;
  placement->inVolume = volume.clusterBytes != 0;
  placement->confirmed = volume.confirmed;
  placement->clusterBytes = placement->inVolume ? volume.clusterBytes : defaultClusterBytes_;
  placement->volumeClusters = volume.sectors != 0
                                  ? volume.sectors * sectorBytes_ / placement->clusterBytes
                                  : volume.clusters;
  return true;
}

bool NtfsVolumeMap::FindLeftBehindVolumes() {
  bool any = false;
  for (auto& [start, volume] : volumes_) {
    if (!volume.confirmed || volume.listed) continue;
    const uint64_t span = VolumeSectors(volume);
    auto live = volumes_.upper_bound(start);
    for (; live != volumes_.end() && live->first - start < span; ++live) {
      if (!live->second.confirmed ||
          !(live->second.listed || (HealthyBoot(live->first) && !HealthyBoot(start))))
        continue;
      volume.leftBehind = true;
      volume.liveStart = live->first;
      any = true;
      break;
    }
  }
  return any;
}

bool NtfsVolumeMap::IsLeftBehind(uint64_t start, uint64_t* liveStart) const {
  const auto it = volumes_.find(start);
  if (it == volumes_.end() || !it->second.leftBehind) return false;
  if (liveStart != nullptr) *liveStart = it->second.liveStart;
  return true;
}

uint32_t NtfsVolumeMap::ClusterBytesOf(uint64_t start) const {
  const auto it = volumes_.find(start);
  return it == volumes_.end() ? 0 : it->second.clusterBytes;
}

// A boot sector at `start` whose backup, just past the sectors it counts, describes the same
// volume.
bool NtfsVolumeMap::HealthyBoot(uint64_t start) {
  NtfsBootSector boot;
  NtfsBootSector backup;
  uint64_t bytes = 0;
  if (!ReadVolumeBoot(start, &boot) ||
      __builtin_mul_overflow(boot.totalSectors, uint64_t{boot.bytesPerSector}, &bytes) ||
      bytes % sectorBytes_ != 0 || bytes / sectorBytes_ > UINT64_MAX - start)
    return false;
  return ReadVolumeBoot(start + bytes / sectorBytes_, &backup) &&
         backup.totalSectors == boot.totalSectors && backup.mftLcn == boot.mftLcn &&
         backup.ClusterBytes() == boot.ClusterBytes();
}

bool NtfsVolumeMap::LiveVolumeClaims(uint64_t liveStart, uint64_t first, uint64_t sectors) {
  const auto volume = volumes_.find(liveStart);
  uint64_t end = 0;
  if (volume == volumes_.end() || __builtin_add_overflow(first, sectors, &end)) return true;
  const uint64_t span = VolumeSectors(volume->second);
  if (span == 0) return true;  // where it ends is unknown
  if (sectors == 0 || end <= liveStart || (first >= liveStart && first - liveStart >= span))
    return false;
  const LiveBitmap& bitmap = BitmapOf(liveStart);
  if (!bitmap.ok) return true;
  const uint64_t perCluster = bitmap.clusterBytes / sectorBytes_;
  const uint64_t from = (std::max(first, liveStart) - liveStart) / perCluster;
  const uint64_t to = (std::min(end - liveStart, span) - 1) / perCluster;
  for (uint64_t c = from; c <= to; ++c) {
    if (c / 8 >= bitmap.bits.size() || (bitmap.bits[c / 8] >> (c % 8) & 1) != 0) return true;
  }
  return false;
}

// The live volume's $Bitmap through the run list of its record 6 in its own $MFT.
const NtfsVolumeMap::LiveBitmap& NtfsVolumeMap::BitmapOf(uint64_t liveStart) {
  constexpr uint64_t kMaxBitmapBytes = 256u << 20;  // 8 TiB of 4 KiB clusters
  const auto [it, added] = bitmaps_.emplace(liveStart, LiveBitmap{});
  LiveBitmap& bitmap = it->second;
  if (!added) return bitmap;
  const KnownMft* mft = nullptr;
  for (const auto& [key, known] : knownMfts_)
    if (known.volumeStart == liveStart) mft = &known;
  NtfsPlacement placement;
  placement.mft = mft;
  uint64_t sector = 0;
  std::vector<uint8_t> record;
  NtfsFoundRecord found;
  if (mft == nullptr || mft->clusterBytes < sectorBytes_ ||
      !Locate(placement, kNtfsRecordBitmap, &sector) ||
      ReadRecordAt(sector, mft->recordBytes, &record) != 0 ||
      !HasFileMagic(record.data(), record.size()) ||
      ApplyUpdateSequence(record.data(), record.size(), geometry_) != 0 ||
      !ReadFoundRecord(record.data(), record.size(), mft->volumeClusters, &found) ||
      !found.header.hasRecordNumber || found.header.recordNumber != kNtfsRecordBitmap ||
      !found.hasData || found.dataResident || found.dataSize > kMaxBitmapBytes)
    return bitmap;
  const uint64_t perCluster = mft->clusterBytes / sectorBytes_;
  bitmap.bits.assign(static_cast<size_t>(found.dataSize), 0xFF);
  uint64_t at = 0;  // bytes of the stream placed so far
  int64_t lcn = 0;
  for (const DataRun& run : found.runs) {
    uint64_t runBytes = 0;
    if (at >= bitmap.bits.size() ||
        __builtin_mul_overflow(run.clusterCount, uint64_t{mft->clusterBytes}, &runBytes))
      break;
    const uint64_t take = std::min<uint64_t>(runBytes, bitmap.bits.size() - at);
    if (run.sparse) {
      std::fill_n(bitmap.bits.begin() + static_cast<std::ptrdiff_t>(at), take, 0);
    } else {
      uint64_t from = 0;
      if (__builtin_add_overflow(lcn, run.lcnOffset, &lcn) || lcn < 0 ||
          __builtin_mul_overflow(static_cast<uint64_t>(lcn), perCluster, &from) ||
          __builtin_add_overflow(from, liveStart, &from))
        return bitmap;
      std::vector<uint8_t> piece;
      for (uint64_t done = 0; done < take;) {
        const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(take - done, 1u << 20));
        piece.assign((bytes + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_, 0);
        uint32_t got = 0;
        if (ReadSourceBytes(from + done / sectorBytes_, bytes, piece.data(), &got) != 0 ||
            got < bytes)
          return bitmap;
        std::copy_n(piece.begin(), bytes,
                    bitmap.bits.begin() + static_cast<std::ptrdiff_t>(at + done));
        done += bytes;
      }
    }
    at += take;
  }
  bitmap.ok = at == bitmap.bits.size();
  bitmap.clusterBytes = mft->clusterBytes;
  return bitmap;
}

// A system file's record whose data begins at `runStart` (the $MFTMirr's, found in the mirror):
// its first run and the cluster size its sizes imply put its volume's start at one place, which
// a table's partition not yet confirmed may hold.
void NtfsVolumeMap::NoteMirrorRecord(uint64_t runStart, const NtfsFoundRecord& found) {
  uint64_t lcn = 0;
  const uint32_t clusterBytes = found.impliedClusterBytes;
  if (!found.hasData || found.dataResident || !FirstLcn(found.runs, &lcn) || clusterBytes == 0 ||
      clusterBytes % sectorBytes_ != 0)
    return;
  uint64_t offset = 0;
  if (__builtin_mul_overflow(lcn, uint64_t{clusterBytes / sectorBytes_}, &offset) ||
      offset > runStart)
    return;
  const auto it = volumes_.find(runStart - offset);
  if (it == volumes_.end() || it->second.confirmed) return;
  ++learnt_;
  it->second.confirmed = true;
  it->second.clusterBytes = clusterBytes;
}

// A $MFT found where its own run list puts its first record confirms the volume there.
void NtfsVolumeMap::ConfirmVolumeOfMft(const KnownMft& mft) {
  const auto it = volumes_.find(mft.volumeStart);
  if (it == volumes_.end() || it->second.confirmed) return;
  ++learnt_;
  it->second.confirmed = true;
  it->second.clusterBytes = mft.clusterBytes;
}

// Where the $MFTMirr of a known $MFT lies, from the $MFT's own record of it. With large clusters
// the mirror's cluster holds copies of many records, not only the first four.
void NtfsVolumeMap::NoteMirrorOf(uint64_t mftKey, const KnownMft& mft) {
  NtfsPlacement placement;
  placement.mft = &mft;
  uint64_t sector = 0;
  std::vector<uint8_t> record;
  if (!Locate(placement, kNtfsRecordMftMirr, &sector) ||
      ReadRecordAt(sector, mft.recordBytes, &record) != 0 ||
      !HasFileMagic(record.data(), record.size()) ||
      ApplyUpdateSequence(record.data(), record.size(), geometry_) != 0)
    return;
  NtfsFoundRecord found;
  if (!ReadFoundRecord(record.data(), record.size(), mft.volumeClusters, &found) ||
      !found.header.hasRecordNumber || found.header.recordNumber != kNtfsRecordMftMirr ||
      !found.hasData || found.dataResident)
    return;
  NoteMirrorRuns(mftKey, mft.volumeStart, mft.clusterBytes / sectorBytes_, found.runs);
}

// The mirror's extents, from its own runs in the volume starting at `volumeStart`.
void NtfsVolumeMap::NoteMirrorRuns(uint64_t mftKey, uint64_t volumeStart,
                                               uint64_t perCluster, const DataRunList& runs) {
  int64_t lcn = 0;
  for (const DataRun& run : runs) {
    if (run.sparse) continue;
    uint64_t first = 0;
    uint64_t length = 0;
    uint64_t end = 0;
    if (__builtin_add_overflow(lcn, run.lcnOffset, &lcn) || lcn < 0 ||
        __builtin_mul_overflow(static_cast<uint64_t>(lcn), perCluster, &first) ||
        __builtin_add_overflow(first, volumeStart, &first) ||
        __builtin_mul_overflow(run.clusterCount, perCluster, &length) ||
        __builtin_add_overflow(first, length, &end))
      return;
    mirrors_.emplace(first, KnownMirror{end, mftKey});
  }
}

// A record in a known $MFTMirr whose $MFT still holds its own record of that number.
bool NtfsVolumeMap::IsMirrorCopy(uint64_t sector, uint32_t number) {
  auto it = mirrors_.upper_bound(sector);
  if (it == mirrors_.begin()) return false;
  --it;
  if (sector >= it->second.end) return false;
  const auto mft = knownMfts_.find(it->second.mftKey);
  if (mft == knownMfts_.end()) return false;
  NtfsPlacement placement;
  placement.mft = &mft->second;
  uint64_t own = 0;
  std::vector<uint8_t> record;
  FileRecordHeader header;
  return Locate(placement, number, &own) && own != sector &&
         ReadRecordAt(own, mft->second.recordBytes, &record) == 0 &&
         ParseFileRecordHeader(record.data(), record.size(), &header) &&
         header.hasRecordNumber && header.recordNumber == number;
}

int32_t NtfsVolumeMap::ReadSourceBytes(uint64_t sector, uint32_t bytes,
                                                   uint8_t* buffer, uint32_t* got) {
  *got = 0;
  if (!open_) return winerr::kInvalidHandle;
  uint64_t count = (bytes + sectorBytes_ - 1) / sectorBytes_;
  if (sector >= disk_->totalSectors) return winerr::kInvalidParameter;
  count = std::min<uint64_t>(count, disk_->totalSectors - sector);
  int32_t sectors = 0;
  const int32_t rc = ReadSectors(disk_, buffer, sector, static_cast<int32_t>(count),
                                 static_cast<int32_t>(sectorBytes_), &sectors);
  *got = std::min<uint32_t>(bytes, static_cast<uint32_t>(sectors) * sectorBytes_);
  return rc;
}

int32_t NtfsVolumeMap::ReadRecordAt(uint64_t sector, uint32_t recordBytes,
                                                std::vector<uint8_t>* record) {
  if (recordBytes == 0 || recordBytes > kNtfsMaxRecordBytes) return winerr::kInvalidParameter;
  const uint32_t rounded = (recordBytes + sectorBytes_ - 1) / sectorBytes_ * sectorBytes_;
  record->assign(rounded, 0);
  uint32_t got = 0;
  const int32_t rc = ReadSourceBytes(sector, recordBytes, record->data(), &got);
  if (got < recordBytes) return rc != 0 ? rc : winerr::kReadFault;
  record->resize(recordBytes);
  return winerr::kSuccess;
}

// The boot sector that a volume starting at `volumeStart` would have, if it is there and names
// the same $MFT.
bool NtfsVolumeMap::BootAt(uint64_t volumeStart, uint64_t mftLcn,
                                       NtfsBootSector* out) {
  return ReadVolumeBoot(volumeStart, out) && out->mftLcn == mftLcn;
}

void NtfsVolumeMap::AddKnownMft(uint64_t sector, const uint8_t* record, size_t size,
                                            const NtfsBootSector* boot) {
  if (knownMfts_.count(sector) != 0) return;  // an existing entry stays
  NtfsFoundRecord found;
  if (!ReadFoundRecord(record, size, boot ? boot->TotalClusters() : 0, &found)) return;
  if (!found.hasData || found.dataResident || found.runs.empty()) return;
  uint64_t firstLcn = 0;
  if (!FirstLcn(found.runs, &firstLcn)) return;
  // The volume that the boot sector naming this $MFT starts.
  uint64_t bootStart = 0;
  const uint64_t bootPerCluster = boot != nullptr ? boot->ClusterBytes() / sectorBytes_ : 0;
  const bool bootPlaced = bootPerCluster != 0 && firstLcn <= sector / bootPerCluster;
  if (bootPlaced) bootStart = sector - firstLcn * bootPerCluster;
  for (const auto& [key, known] : knownMfts_) {
    // A copy of the same record 0 ($MFTMirr) describes the same $MFT; another volume's boot
    // sector names another $MFT, whose runs may be the same (a copy of the volume moved on).
    if (SameRuns(known.runs, found.runs) && !(bootPlaced && known.volumeStart != bootStart)) return;
  }
  if (boot == nullptr && NoteMirrorHead(sector, found, static_cast<uint32_t>(size))) return;
  KnownMft mft;
  mft.runs = found.runs;
  mft.recordBytes = static_cast<uint32_t>(size);
  NtfsBootSector verified;
  if (boot != nullptr) {
    verified = *boot;
  } else {
    // Another volume's $MFT: its cluster size from its own boot sector when one is there,
    // else from what its $DATA sizes imply.
    bool haveBoot = false;
    std::vector<uint32_t> candidates;
    if (found.impliedClusterBytes) candidates.push_back(found.impliedClusterBytes);
    for (uint32_t c = sectorBytes_; c <= 2u * 1024 * 1024; c *= 2) candidates.push_back(c);
    for (uint32_t c : candidates) {
      const uint64_t offset = firstLcn * (c / sectorBytes_);
      if (c % sectorBytes_ != 0 || firstLcn > UINT64_MAX / c || offset > sector) continue;
      if (BootAt(sector - offset, firstLcn, &verified)) {
        haveBoot = true;
        NoteBootVolume(sector - offset, verified);
        break;
      }
    }
    if (!haveBoot) {
      if (found.impliedClusterBytes == 0 || found.impliedClusterBytes % sectorBytes_ != 0) return;
      verified = NtfsBootSector{};
      verified.bytesPerSector = sectorBytes_;
      verified.sectorsPerCluster = found.impliedClusterBytes / sectorBytes_;
    }
  }
  mft.clusterBytes = static_cast<uint32_t>(verified.ClusterBytes());
  mft.volumeClusters = verified.TotalClusters();
  const uint64_t sectorsPerCluster = mft.clusterBytes / sectorBytes_;
  if (sectorsPerCluster == 0 || firstLcn > sector / sectorsPerCluster) return;
  mft.volumeStart = sector - firstLcn * sectorsPerCluster;
  if (mft.volumeStart < partitionStart_) return;
  ConfirmVolumeOfMft(mft);
  ++learnt_;
  const auto added = knownMfts_.emplace(sector, std::move(mft)).first;
  NoteMirrorOf(sector, added->second);
}

// Whether a volume the scan knows starts at `start`: one its own sectors confirmed, or the scan's
// own when no table stands in front of it.
bool NtfsVolumeMap::IsKnownVolumeStart(uint64_t start) const {
  if (start == partitionStart_) return !tableAtStart_;
  const auto it = volumes_.find(start);
  return it != volumes_.end() && it->second.confirmed;
}

// A record 0 at `sector` that is the copy in a $MFTMirr: the mirror's own record after it puts
// the mirror at `sector` in a known volume, where the record's own runs would start another
// volume nothing knows. The $MFT is then known at its place in that volume, and the mirror as
// its mirror, never as a volume of its own.
bool NtfsVolumeMap::NoteMirrorHead(uint64_t sector, const NtfsFoundRecord& mftRecord,
                                               uint32_t recordBytes) {
  const uint64_t recordSectors = std::max<uint64_t>(1, recordBytes / sectorBytes_);
  std::vector<uint8_t> bytes;
  if (sector > UINT64_MAX - recordSectors ||
      ReadRecordAt(sector + recordSectors, recordBytes, &bytes) != 0 ||
      !HasFileMagic(bytes.data(), bytes.size()) ||
      ApplyUpdateSequence(bytes.data(), bytes.size(), geometry_) != 0)
    return false;
  NtfsFoundRecord mirror;
  uint64_t mirrorLcn = 0;
  uint64_t mftLcn = 0;
  if (!ReadFoundRecord(bytes.data(), bytes.size(), 0, &mirror) ||
      !mirror.header.hasRecordNumber || mirror.header.recordNumber != kNtfsRecordMftMirr ||
      !mirror.hasName || mirror.name.name != "$MFTMirr" || !mirror.hasData ||
      mirror.dataResident || !FirstLcn(mirror.runs, &mirrorLcn) ||
      !FirstLcn(mftRecord.runs, &mftLcn))
    return false;
  const uint32_t clusterBytes =
      mirror.impliedClusterBytes != 0 ? mirror.impliedClusterBytes : mftRecord.impliedClusterBytes;
  if (clusterBytes < sectorBytes_ || clusterBytes % sectorBytes_ != 0) return false;
  const uint64_t perCluster = clusterBytes / sectorBytes_;
  uint64_t mirrorOffset = 0;
  uint64_t mftOffset = 0;
  if (__builtin_mul_overflow(mirrorLcn, perCluster, &mirrorOffset) || mirrorOffset > sector ||
      __builtin_mul_overflow(mftLcn, perCluster, &mftOffset))
    return false;
  const uint64_t start = sector - mirrorOffset;
  if (!IsKnownVolumeStart(start)) return false;
  uint64_t mftSector = 0;
  if (__builtin_add_overflow(start, mftOffset, &mftSector) || knownMfts_.count(mftSector) != 0)
    return false;
  KnownMft mft;
  mft.runs = mftRecord.runs;
  mft.recordBytes = recordBytes;
  mft.clusterBytes = clusterBytes;
  mft.volumeStart = start;
  const auto volume = volumes_.find(start);
  mft.volumeClusters = volume != volumes_.end() ? volume->second.clusters : 0;
  knownMfts_.emplace(mftSector, std::move(mft));
  ++learnt_;
  NoteMirrorRuns(mftSector, start, perCluster, mirror.runs);
  return true;
}

bool NtfsVolumeMap::Locate(const NtfsPlacement& placement, uint32_t number,
                                             uint64_t* sector) const {
  if (placement.mft != nullptr) {
    const KnownMft& mft = *placement.mft;
    RunLocation where;
    const uint64_t offset = static_cast<uint64_t>(number) * mft.recordBytes;
    if (!LocateInRuns(mft.runs, mft.clusterBytes, offset, &where) || where.sparse ||
        where.contiguousBytes < mft.recordBytes || where.volumeByte % sectorBytes_ != 0)
      return false;
    *sector = mft.volumeStart + where.volumeByte / sectorBytes_;
    return *sector >= mft.volumeStart;
  }
  if (!placement.mftStartValid) return false;
  const uint64_t recordSectors = std::max<uint64_t>(1, placement.recordBytes / sectorBytes_);
  uint64_t offset = 0;
  if (__builtin_mul_overflow(static_cast<uint64_t>(number), recordSectors, &offset) ||
      __builtin_add_overflow(placement.mftStart, offset, sector))
    return false;
  return *sector < partitionStart_ + sectorCount_;
}
