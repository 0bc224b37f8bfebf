#pragma once
// The NTFS volumes a deep scan knows on its source, and where their records lie: the known
// $MFTs (the volume's own from its boot sector, and any other the sweep met), the volumes of the
// source besides the one the scan starts at (a whole disk's partitions, a boot sector or backup
// boot sector the sweep met), each with its cluster size and whether its own sectors confirm
// it, and the $MFTMirr of each known $MFT. A record is placed through a known $MFT that holds
// it there, else in the volume it lies in, on the assumption of an unfragmented $MFT.
#include <cstdint>
#include <map>
#include <vector>

#include "engine/core/sector_reader.h"
#include "engine/ntfs/ntfs_found_record.h"
#include "engine/structures/ntfs_structures.h"
#include "platform/block_devices.h"

// Where the records of one $MFT lie: through a known run list, or (no known $MFT holds the
// record) in an unfragmented $MFT that starts `mftStart`.
struct NtfsPlacement {
  struct Mft {
    DataRunList runs;
    uint64_t volumeStart = 0;  // absolute sector of cluster 0
    uint32_t clusterBytes = 0;
    uint32_t recordBytes = 0;
    uint64_t volumeClusters = 0;  // 0: unknown
  };
  const Mft* mft = nullptr;
  bool inVolume = false;   // in a known volume, with its cluster size
  bool confirmed = false;  // through a known $MFT or a confirmed volume, or the scan's own
  uint64_t mftStart = 0;
  bool mftStartValid = false;
  uint64_t volumeStart = 0;
  uint32_t clusterBytes = 0;
  uint32_t recordBytes = 0;
  uint64_t volumeClusters = 0;
};

class NtfsVolumeMap {
 public:
  // Reads through `disk`, which must outlive the map.
  explicit NtfsVolumeMap(DiskHandle* disk) : disk_(disk) { Reset(0, 0, 512, false); }

  // A new source: the scan starts at `partitionStart` and spans `sectorCount` sectors of
  // `sectorBytes` (an image: `image`). Forgets every volume; placements made before are void.
  void Reset(uint64_t partitionStart, uint64_t sectorCount, uint32_t sectorBytes, bool image);
  void SetOpen(bool open) { open_ = open; }
  bool open() const { return open_; }
  // The boot sector at the scan's start: its $MFT, else (a whole disk) the partitions of its
  // table. The read's error when not even a sector could be read.
  int32_t ReadScanStart();

  const RecordGeometry& geometry() const { return geometry_; }
  uint64_t partitionStart() const { return partitionStart_; }
  uint32_t sectorBytes() const { return sectorBytes_; }
  uint32_t defaultClusterBytes() const { return defaultClusterBytes_; }
  // The scan's own volume's cluster size from its backup boot sector, when its boot sector is
  // lost; 0 otherwise.
  uint32_t ownClusterBytes() const { return ownClusterBytes_; }
  // Grows whenever the map learns a volume, a confirmation or an $MFT.
  uint64_t learnt() const { return learnt_; }

  NtfsPlacement Place(uint64_t sector, uint32_t number, uint32_t recordBytes) const;
  bool Locate(const NtfsPlacement& placement, uint32_t number, uint64_t* sector) const;
  // A record in a known $MFTMirr whose $MFT still holds its own record of that number.
  bool IsMirrorCopy(uint64_t sector, uint32_t number);

  // What the sweep meets: a boot sector, a "$MFT" record (fixed up), the $MFTMirr's own record
  // in the mirror (its data beginning at `runStart`), and the cluster size a record implies.
  void NoteSweptBootSector(const uint8_t* sector, uint32_t sectorBytes, uint64_t absolute);
  void NoteSweptMft(uint64_t sector, const uint8_t* record, size_t size);
  void NoteMirrorRecord(uint64_t runStart, const NtfsFoundRecord& found);
  void NoteClusterBytes(uint32_t clusterBytes);

  // Once the sweep is done: marks each volume left behind under a live one (a partition tool
  // moved it and its old boot sector and $MFT still lie in front of the new place): a volume
  // whose span holds the start of one that the disk's table confirms, or whose boot sector and
  // backup agree where its own do not. True when it marks one.
  bool FindLeftBehindVolumes();
  // Whether the volume starting at `start` was left behind; `liveStart` gets the live one.
  bool IsLeftBehind(uint64_t start, uint64_t* liveStart = nullptr) const;
  // The cluster size of the known volume starting at `start`; 0: unknown.
  uint32_t ClusterBytesOf(uint64_t start) const;
  // Whether the live volume starting at `liveStart` holds any of the `sectors` sectors from
  // `first` allocated in its $Bitmap (or its $Bitmap cannot be read).
  bool LiveVolumeClaims(uint64_t liveStart, uint64_t first, uint64_t sectors);

  // Reads of the source, in its sectors.
  int32_t ReadSourceBytes(uint64_t sector, uint32_t bytes, uint8_t* buffer, uint32_t* got);
  int32_t ReadRecordAt(uint64_t sector, uint32_t recordBytes, std::vector<uint8_t>* record);

 private:
  using KnownMft = NtfsPlacement::Mft;
  // An NTFS volume of the source other than the one the scan starts at: a partition of a whole
  // disk's table, or a volume whose boot sector the sweep met or a known $MFT's names.
  struct KnownVolume {
    uint32_t clusterBytes = 0;  // 0: unknown (a partition without its boot sector)
    uint64_t sectors = 0;       // a partition's length; 0: counted by `clusters`
    uint64_t clusters = 0;      // from its boot sector
    // Its own sectors (a boot sector, its backup, its $MFT) say it starts here.
    bool confirmed = false;
    bool listed = false;  // a partition of the disk's table that its sectors confirm
    bool leftBehind = false;
    uint64_t liveStart = 0;  // where left behind: the live volume over it
  };
  // A live volume's $Bitmap, read once: a bit per cluster, set where allocated.
  struct LiveBitmap {
    bool ok = false;
    uint32_t clusterBytes = 0;
    std::vector<uint8_t> bits;
  };
  // The $MFTMirr of a known $MFT: its end and the key of that $MFT.
  struct KnownMirror {
    uint64_t end = 0;
    uint64_t mftKey = 0;
  };

  void AddKnownMft(uint64_t sector, const uint8_t* record, size_t size, const NtfsBootSector* boot);
  bool BootAt(uint64_t volumeStart, uint64_t mftLcn, NtfsBootSector* out);
  bool ParseVolumeBoot(const uint8_t* bytes, uint32_t size, NtfsBootSector* out) const;
  bool ReadVolumeBoot(uint64_t volumeStart, NtfsBootSector* out);
  void AddMftOfVolume(uint64_t volumeStart, const NtfsBootSector& boot);
  void NoteVolume(uint64_t start, const KnownVolume& volume);
  void NoteBootVolume(uint64_t start, const NtfsBootSector& boot);
  void NotePartitionVolumes();
  bool BackupVolumeStart(const NtfsBootSector& boot, uint64_t absolute, uint64_t* start) const;
  bool PartitionBoot(const BlockPartition& p, uint32_t tableSectorBytes, NtfsBootSector* out);
  bool NamesItsMft(uint64_t start, const NtfsBootSector& boot);
  bool HoldsMftRecord(uint64_t sector, uint32_t recordBytes);
  void ConfirmVolumeOfMft(const KnownMft& mft);
  void NoteMirrorOf(uint64_t mftKey, const KnownMft& mft);
  void NoteMirrorRuns(uint64_t mftKey, uint64_t volumeStart, uint64_t perCluster,
                      const DataRunList& runs);
  bool IsKnownVolumeStart(uint64_t start) const;
  bool NoteMirrorHead(uint64_t sector, const NtfsFoundRecord& mftRecord, uint32_t recordBytes);
  uint64_t VolumeSectors(const KnownVolume& volume) const;
  bool PlaceInVolume(uint64_t sector, NtfsPlacement* placement) const;
  bool HealthyBoot(uint64_t start);
  const LiveBitmap& BitmapOf(uint64_t liveStart);

  DiskHandle* disk_;
  bool open_ = false;
  bool image_ = false;
  uint64_t partitionStart_ = 0;
  uint64_t sectorCount_ = 0;
  uint32_t sectorBytes_ = 512;
  RecordGeometry geometry_;

  std::map<uint64_t, KnownMft> knownMfts_;   // first record's absolute sector -> its $MFT
  std::map<uint64_t, KnownVolume> volumes_;  // first sector -> volume
  std::map<uint64_t, KnownMirror> mirrors_;  // first sector -> mirror
  std::map<uint64_t, LiveBitmap> bitmaps_;   // a live volume's first sector -> its $Bitmap
  bool tableAtStart_ = false;  // a whole disk's table, not a volume, at the scan's start
  uint32_t bootClusterBytes_ = 0;  // the volume's own, from its boot sector
  uint32_t ownClusterBytes_ = 0;   // the same from its backup, met by the sweep
  uint32_t defaultClusterBytes_ = 4096;
  std::map<uint32_t, uint32_t> clusterVotes_;
  uint64_t learnt_ = 0;
};
