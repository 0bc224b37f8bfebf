#pragma once
// The deep scan: the quick engine of the recognised file system, then a sweep of the free part of
// the partition (or all of it) that offers every sector to its parts in turn (the deep engines
// of the file systems, then carving). Every later operation on a found record goes to the
// engine that wrote it.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/recovery_engine_stubs.h"
#include "engine/core/sector_reader.h"
#include "engine/core/sweep_consumer.h"
#include "engine/deep/deep_scan_parts.h"
#include "engine/store/deep_scan_part.h"
#include "engine/store/scan_history_store.h"

constexpr int32_t DEEP_SCAN_FAST_SCALE = 9;
constexpr int32_t DEEP_SCAN_SWEEP_SCALE = 90;

struct DeepScanResumeState {
  uint64_t extentStart = 0;
  uint64_t extentLength = 0;  // 0: the sweep has finished
  uint64_t positionInExtent = 0;
  uint64_t sectorsSwept = 0;
  uint64_t itemsFound = 0;
};

class SweepReader;

class CProfessionalRecovery : public CRecoveryEngineStubs {
 public:
  explicit CProfessionalRecovery(DeepScanParts parts);
  ~CProfessionalRecovery() override;

  int32_t OpenImage(const std::string& imagePath, uint16_t driveLetter) override;
  int32_t OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                   uint16_t driveLetter) override;
  // The source is opened once (or taken from source.device); the parts and the quick engine
  // get copies of its descriptor.
  int32_t OpenShared(const SharedSource& source) override;
  int32_t SetProgressCallback(ScanProgressCallback scanCallback,
                              RecoverProgressCallback recoverCallback, void* context,
                              int32_t scale) override;
  int32_t Scan(const char* savedRecordFile) override;
  int32_t GetFolderItems(const FoundFileRecord* folder, uint32_t depth, RecordList* out) override;
  int32_t CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t* count) override;
  uint64_t GetItemCount() override;
  int32_t GetItemPath(const FoundFileRecord* record, std::string* path) override;
  int32_t RecoverInto(const FoundFileRecord* record, RecoveryOutput* output) override;
  int32_t SetListProgressCallback(ListProgressCallback callback, void* context) override;
  int32_t GetItemsByType(const std::string& filter, RecordList* out) override;
  int32_t Preview(const FoundFileRecord* record, std::string* extractedPath, uint8_t* buffer,
                  uint32_t* length, PreviewProgressCallback callback, void* context) override;

  // The most records each part keeps of one scan (CDeepScanPart::SetRecordCap; carving is the
  // part that has a cap).
  void SetRecordCapOfParts(uint32_t cap);
  uint32_t RecordCapReached() override;

  bool resumeAvailable() const { return resumeFlag_ != 0; }
  bool GetResumeOffer(ResumeOffer* offer) const override;
  // The scan dialog clears it when the user declines to resume.
  void ClearResume() override { resumeFlag_ = 0; }
  const ScanHistoryRecord& historyRecord() const { return historyRecord_; }
  uint64_t unreadableSectors() const { return unreadableSectors_; }
  uint64_t UnreadableSectors() override { return unreadableSectors_; }
  bool SourceStoppedAnswering() override { return sourceGone_; }
  // The plain sweep that tests hold the fast one to: every request read straight from the
  // source (sector by sector where it fails), every sector looked at in full.
  void UseReferenceSweep(bool on) { referenceSweep_ = on; }
  // How often the sweep saves where it stands, so that a process killed (or a power cut)
  // loses at most this much: after `bytes` swept or `time` passed, whichever comes first.
  void SetResumeSaveInterval(uint64_t bytes, std::chrono::milliseconds time) {
    resumeSaveBytes_ = bytes;
    resumeSaveTime_ = time;
  }
  // The clock the sweep's time left is reckoned by (tests drive it).
  using PaceClock = std::function<std::chrono::steady_clock::time_point()>;
  void SetPaceClock(PaceClock clock) { paceClock_ = std::move(clock); }

 private:
  struct Part {
    DeepScanPartRow row;
    std::unique_ptr<CDeepScanPart> engine;
  };
  // One name per part, in sweepParts_ order.
  using StoreNames = std::vector<std::string>;

  // Offers `sectors` sectors of the sweep buffer from absolute sector firstSector to the
  // consumers. CancelCode when the user stopped inside one, else 0; *carveSkip = sectors by
  // which a consumer's step reaches past the buffer (negative when a stop left sectors
  // unexamined).
  int32_t ClassifySectors(const uint8_t* buffer, uint32_t sectors, const uint8_t* readable,
                          uint64_t firstSector, SweepProgress* progress, int64_t* carveSkip);
  IFileRecoveryParse* EngineFor(const FoundFileRecord* record);
  // The quick engine (when there is one), then every part, in the order their records are
  // listed.
  template <class Visit>
  void ForEachEngine(Visit visit) {
    if (quickEngine_) visit(*quickEngine_);
    for (Part& part : parts_) visit(*part.engine);
  }
  // The part that writes records of that kind; null: none.
  const Part* PartOfKind(uint32_t kind) const;
  // The part whose file system wrote the record (its own or its quick engine's); null: none.
  const Part* FileSystemPartFor(const FoundFileRecord& record) const;
  const QuickRecordKind* QuickKindOf(const FoundFileRecord& record) const;
  bool IsQuickRecord(const FoundFileRecord& record) const;
  // Gives records[from...] this source's key.
  void StampSource(RecordList* records, size_t from) const;
  uint32_t ReadVolumeIdentity();
  // The resume flag from a history lookup's answer: set only for a sweep that was stopped.
  int32_t InterruptedScan(int32_t found) const;
  // The steps of OpenShared: the source into disk_, and the source's fields.
  int32_t OpenSourceDisk(const SharedSource& given);
  int32_t OpenSourceImage(const SharedSource& given);
  // Every part opened on the source, in list order; the first failure ends it.
  int32_t OpenParts(const SharedSource& source);
  // savedStores: each part's store of the scan that goes on (empty: new stores); readAhead:
  // the sweep's reader, lent to the parts (null: none).
  int32_t BeginConsumers(const StoreNames& savedStores, SweptSectorLender* readAhead);
  SweptSectorLender* ReadAheadOf(SweepReader* reader) const;
  uint64_t SectorsNowReadable();
  // The resume point of `state`: the stores' record counts beside the history, then the
  // history's record.
  // final: the sweep ended (finished or stopped) and nothing follows the point.
  int32_t RecordResumePoint(const DeepScanResumeState& state, bool final);
  int32_t SaveResumePointMidSweep(const DeepScanResumeState& state, SweepReader* reader);
  // A resumed scan: each store cut back to the records it held at the point the history names.
  int32_t CutStoresToResumePoint(const DeepScanResumeState& state, const StoreNames& savedStores);
  int32_t ReadPlain(uint64_t at, uint32_t count, uint8_t* buffer, std::vector<uint8_t>* readable);
  int32_t RunSweep(bool useBitmap, bool resumed, uint64_t sectorsTotal, SweepReader* reader,
                   DeepScanResumeState* state);
  // The steps of Scan.
  // A resume's position and each consumer's store from the history; false (and a fresh state)
  // when this scan starts afresh.
  bool TakeResumeState(DeepScanResumeState* state, std::string* fastName, StoreNames* savedStores);
  // The quick engine's scan before the sweep; not 0: the scan ends with that result.
  int32_t RunQuickPart(bool resumed, const std::string& fastName, bool* useBitmap);
  uint64_t SweepSectorsTotal(bool useBitmap);
  void StartAtFirstExtent(bool useBitmap, DeepScanResumeState* state);
  int32_t AllowForShrunkSource(int32_t result, DeepScanResumeState* state);
  // The first part's failure, 0 when all built.
  int32_t BuildAllConsumers();
  // The steps of RunSweep.
  struct SweepPace;
  uint64_t SectorsNotReadSoFar(const SweepPace& pace) const;
  int32_t SweepExtent(bool useBitmap, uint64_t position, SweepReader* reader,
                      std::vector<uint8_t>* buffer, std::vector<uint8_t>* readable,
                      SweepPace* pace, DeepScanResumeState* state);
  // The user's answer to the progress callback (not 0: stop).
  int32_t ReportSweepProgress(SweepPace* pace, const DeepScanResumeState& state);
  // The sweep's percent on DEEP_SCAN_SWEEP_SCALE for `swept` of `total` sectors.
  int32_t SweepPercent(uint64_t swept, uint64_t total) const;
  // The callbacks the parts get while the scan has one; the context is this engine.
  static int32_t RelayPartScanProgress(void* self, int32_t percent, int32_t scale,
                                       int32_t remaining, uint64_t done, uint64_t total,
                                       uint64_t found, uint32_t reserved);
  static int32_t RelayPartRecoverProgress(void* self, int32_t percent, int32_t scale,
                                          uint32_t error, const char* name);
  int32_t SaveResumePointIfDue(SweepPace* pace, const DeepScanResumeState& state,
                               SweepReader* reader);
  void MoveToNextExtent(bool useBitmap, DeepScanResumeState* state);
  void ExpectNextExtents(SweepReader* reader, uint64_t afterCurrent);
  // Drops the records from `carvedFrom` on (of the parts without a file system) that repeat a
  // file-system record's file, and the deep engines' records that repeat one of the quick
  // part's (same start, size and name).
  // startOf: IndexStartSectors of the records before carvedFrom, when already read.
  void IndexAndMergeCarved(RecordList* out, size_t carvedFrom, std::vector<uint64_t> startOf);
  // The quick engine's volume sector size over ours (1 without a quick engine).
  uint64_t QuickVolumeSectorRatio() const;
  // The first sector (ours) of the data of each file-system record in [0, count), UINT64_MAX
  // for folders and records without one.
  // Reads only the records and the engines' sources (it changes no state of this object
  // that a query of the carved records uses), so that it can run beside one.
  std::vector<uint64_t> IndexStartSectors(const FoundFileRecord* records, size_t count);

  uint16_t driveLetter_ = 0;
  int32_t sectorSize_ = 512;
  int32_t diskIndex_ = 0;
  uint64_t startSector_ = 0;
  uint64_t sectorCount_ = 0;
  DiskHandle disk_;
  std::vector<Part> parts_;  // in the order their records are listed
  // The same parts in the order the sweep offers them a sector (by their rows' turns).
  std::vector<CDeepScanPart*> sweepParts_;
  QuickEngineOpener openQuickEngine_;
  ListStructuresFinder listStructures_;
  std::vector<QuickRecordKind> quickKinds_;
  std::unique_ptr<IFileRecoveryParse> quickEngine_;  // of the recognised file system; null: none
  int32_t progressScale_ = 0;
  ScanProgressCallback scanCallback_ = nullptr;
  RecoverProgressCallback recoverCallback_ = nullptr;
  ListProgressCallback listCallback_ = nullptr;
  void* listContext_ = nullptr;
  void* callbackContext_ = nullptr;
  int32_t resumeFlag_ = 0;
  ScanHistoryRecord historyRecord_{};
  uint32_t volumeIdentity_ = 0;
  std::string imagePath_;
  uint64_t unreadableSectors_ = 0;
  bool sourceGone_ = false;  // the sweep ended because the source stopped answering
  // Records this scan's consumers wrote before they were begun again on their stores.
  uint64_t recordsBeforeRebegin_ = 0;
  uint64_t expectFrom_ = 0;  // partition sector after the last extent told to the reader
  std::string scanFolder_;  // where this scan's stores are
  uint64_t resumeSaveBytes_ = 1ull << 30;
  std::chrono::milliseconds resumeSaveTime_{30000};
  bool referenceSweep_ = false;  // UseReferenceSweep: the plain sweep, for tests
  PaceClock paceClock_ = [] { return std::chrono::steady_clock::now(); };
  SweepPace* sweepPace_ = nullptr;  // while the sweep runs
  bool quickPartShown_ = false;  // the quick part had its share of the bar
};
