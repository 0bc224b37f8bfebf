#include "engine/deep/professional_recovery.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/core/remaining_time.h"
#include "engine/deep/resume_identity.h"
#include "engine/deep/sweep_reader.h"
#include "engine/store/scan_result_store.h"
#include "platform/safe_file_name.h"
#include "platform/text_encoding.h"
#include "platform/writable_file.h"

namespace {

constexpr uint32_t kSweepRequestBytes = 65536;
// Enough for the read-ahead to fill its ring with small extents (a block joins many).
constexpr size_t kExpectedExtents = 512;
constexpr auto kEstimateInterval = std::chrono::milliseconds(5000);
constexpr auto kFirstEstimateAfter = std::chrono::milliseconds(1000);

// Most of a sweep of free space is empty sectors: they are tested 64 bytes at a time, with
// one branch per 64 bytes.
bool IsAllZero(const uint8_t* p, size_t n) {
  // A sector of a file mostly shows a non-zero byte in its first word.
  if (n >= 8) {
    uint64_t first;
    std::memcpy(&first, p, sizeof first);
    if (first != 0) return false;
  }
  size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    uint64_t w[8];
    std::memcpy(w, p + i, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) != 0) return false;
  }
  uint8_t acc = 0;
  for (; i < n; ++i) acc |= p[i];
  return acc == 0;
}

std::string LowerExtension(const FoundFileRecord& r) {
  const void* nul = std::memchr(r.name, 0, sizeof(r.name));
  const std::string_view name(
      r.name, nul ? static_cast<size_t>(static_cast<const char*>(nul) - r.name) : sizeof(r.name));
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return Utf8ToLower(name.substr(dot + 1));
}

// The quick engine's callback answer is remembered, so that a stop asked by the user can
// be told apart from an error of a damaged file system.
struct QuickCallbackRelay {
  ScanProgressCallback callback = nullptr;
  void* context = nullptr;
  int32_t lastAnswer = 0;

  static int32_t Relay(void* self, int32_t percent, int32_t scale, int32_t remaining, uint64_t done,
                       uint64_t total, uint64_t found, uint32_t reserved) {
    auto* relay = static_cast<QuickCallbackRelay*>(self);
    if (relay->callback == nullptr) return 0;
    relay->lastAnswer =
        relay->callback(relay->context, percent, scale, remaining, done, total, found, reserved);
    return relay->lastAnswer;
  }
};

// Beside the history's record, in the scan folder: how many records each part's store held
// (the parts in the sweep's order) when the sweep's position was saved. A process that dies
// after a save leaves records of sectors that the resumed scan sweeps again; they are cut off
// at resume. The newest point and the one before it are kept, so that a death between this
// file and the history still finds the point that the history names.
constexpr char kResumePointMagic[4] = {'C', 'R', 'P', '1'};

struct ResumePoint {
  uint64_t fields[5] = {};  // the history record's resume fields, in its order
  std::vector<uint32_t> records;  // one per part
};

size_t ResumePointBytes(size_t parts) { return sizeof(ResumePoint::fields) + parts * 4; }

std::string ResumePointPath(const std::string& folder) {
  return WithoutTrailingSlashes(folder) + "/" + kResumePointFile;
}

// The points of a scan of `parts` parts.
std::vector<ResumePoint> ReadResumePoints(const std::string& folder, size_t parts) {
  std::string bytes;
  std::vector<ResumePoint> points;
  const size_t size = ResumePointBytes(parts);
  if (ReadWholeFile(ResumePointPath(folder), &bytes) != 0 || bytes.size() < 4 ||
      std::memcmp(bytes.data(), kResumePointMagic, 4) != 0)
    return points;
  for (size_t at = 4; at + size <= bytes.size() && points.size() < 2; at += size) {
    ResumePoint p;
    std::memcpy(p.fields, bytes.data() + at, sizeof p.fields);
    p.records.resize(parts);
    std::memcpy(p.records.data(), bytes.data() + at + sizeof p.fields, parts * 4);
    points.push_back(p);
  }
  return points;
}

int32_t WriteResumePoint(const std::string& folder, const ResumePoint& point) {
  std::vector<ResumePoint> points = ReadResumePoints(folder, point.records.size());
  points.insert(points.begin(), point);
  points.resize(std::min<size_t>(points.size(), 2));
  std::string bytes(kResumePointMagic, 4);
  for (const ResumePoint& p : points) {
    bytes.append(reinterpret_cast<const char*>(p.fields), sizeof p.fields);
    bytes.append(reinterpret_cast<const char*>(p.records.data()), p.records.size() * 4);
  }
  const std::string path = ResumePointPath(folder);
  return ReplaceFileWhole(path, path + ".tmp", bytes);
}

}  // namespace

CProfessionalRecovery::CProfessionalRecovery(DeepScanParts parts)
    : openQuickEngine_(std::move(parts.openQuickEngine)),
      listStructures_(std::move(parts.listStructures)),
      quickKinds_(std::move(parts.quickKinds)) {
  for (const DeepScanPartRow& row : parts.parts) {
    if (row.make == nullptr) continue;
    if (auto engine = row.make()) parts_.push_back(Part{row, std::move(engine)});
  }
  std::vector<const Part*> byTurn;
  for (const Part& part : parts_) byTurn.push_back(&part);
  std::stable_sort(byTurn.begin(), byTurn.end(), [](const Part* a, const Part* b) {
    return a->row.sweepTurn < b->row.sweepTurn;
  });
  for (const Part* part : byTurn) sweepParts_.push_back(part->engine.get());
}

CProfessionalRecovery::~CProfessionalRecovery() {
  quickEngine_.reset();
  CloseDisk(&disk_);
}

int32_t CProfessionalRecovery::OpenDisk(int32_t diskIndex, uint64_t startSector,
                                        uint64_t sectorCount, uint16_t driveLetter) {
  return OpenShared(DiskSource(diskIndex, startSector, sectorCount, driveLetter));
}

int32_t CProfessionalRecovery::OpenImage(const std::string& imagePath, uint16_t driveLetter) {
  return OpenShared(ImageFileSource(imagePath, driveLetter));
}

int32_t CProfessionalRecovery::OpenShared(const SharedSource& given) {
  quickEngine_.reset();
  resumeFlag_ = 0;
  std::memset(&historyRecord_, 0, sizeof historyRecord_);
  const bool image = !given.imagePath.empty();
  int32_t rc = image ? OpenSourceImage(given) : OpenSourceDisk(given);
  if (rc != 0) return rc;
  volumeIdentity_ = ReadVolumeIdentity();
  ScanHistoryStore& history = ScanHistoryStore::Instance();
  resumeFlag_ = InterruptedScan(
      image ? history.LookupImage(imagePath_, &historyRecord_, volumeIdentity_)
            : history.LookupPartition(driveLetter_, static_cast<uint32_t>(diskIndex_),
                                      startSector_, sectorCount_, &historyRecord_,
                                      volumeIdentity_));
  // The parts and the quick engine read the device opened here, through copies of its
  // descriptor.
  SharedSource source = given;
  source.device = &disk_.device;
  if (rc = OpenParts(source); rc != 0) return rc;
  // No quick engine: the file system is unknown or damaged, and the whole partition is swept.
  if (openQuickEngine_) quickEngine_ = openQuickEngine_(source);
  return winerr::kSuccess;
}

int32_t CProfessionalRecovery::OpenSourceDisk(const SharedSource& given) {
  driveLetter_ = given.driveLetter;
  diskIndex_ = given.diskIndex;
  startSector_ = given.startSector;
  sectorCount_ = given.sectorCount;
  imagePath_.clear();
  sectorSize_ = 512;
  const int32_t rc = given.device ? SharePhysicalDisk(&disk_, *given.device)
                                  : OpenPhysicalDisk(&disk_, given.diskIndex);
  if (disk_.device.IsOpen()) sectorSize_ = static_cast<int32_t>(disk_.device.SectorSize());
  if (rc != 0) return rc;
  if (sectorCount_ == 0 || startSector_ >= disk_.totalSectors) return kEmptySource;
  return winerr::kSuccess;
}

int32_t CProfessionalRecovery::OpenSourceImage(const SharedSource& given) {
  const int32_t rc = given.device ? ShareImageFile(&disk_, *given.device)
                                  : OpenImageFile(&disk_, given.imagePath);
  if (rc != 0) return rc;
  driveLetter_ = given.driveLetter;
  diskIndex_ = static_cast<int32_t>(kImageDiskIndex);
  startSector_ = 0;
  sectorSize_ = 512;
  sectorCount_ = disk_.totalSectors;
  imagePath_ = given.imagePath;
  return sectorCount_ == 0 ? kEmptySource : winerr::kSuccess;
}

int32_t CProfessionalRecovery::OpenParts(const SharedSource& source) {
  for (Part& part : parts_) {
    if (const int32_t rc = part.engine->OpenForDeepScan(source); rc != 0) return rc;
  }
  return winerr::kSuccess;
}

int32_t CProfessionalRecovery::InterruptedScan(int32_t found) const {
  // A finished sweep (extent length 0) has nothing left to resume: the next scan starts afresh,
  // and the finished scan's record and folder go once the new one is recorded.
  return found != 0 && historyRecord_.extentLength != 0 ? 1 : 0;
}

uint32_t CProfessionalRecovery::ReadVolumeIdentity() {
  return ResumeIdentity(&disk_, startSector_, sectorCount_, sectorSize_, listStructures_);
}

int32_t CProfessionalRecovery::SetProgressCallback(ScanProgressCallback scanCallback,
                                                   RecoverProgressCallback recoverCallback,
                                                   void* context, int32_t /*scale*/) {
  scanCallback_ = scanCallback;
  recoverCallback_ = recoverCallback;
  callbackContext_ = context;
  progressScale_ = DEEP_SCAN_SWEEP_SCALE;
  ForEachEngine([&](IFileRecoveryParse& engine) {
    if (&engine == quickEngine_.get()) {
      engine.SetProgressCallback(scanCallback, recoverCallback, context, DEEP_SCAN_FAST_SCALE);
    } else if (scanCallback != nullptr) {
      // The parts' reports of the sweep come through this engine (their bar and time left are
      // the sweep's); so must their recovery reports, which share the context.
      engine.SetProgressCallback(&RelayPartScanProgress,
                                 recoverCallback ? &RelayPartRecoverProgress : nullptr, this,
                                 DEEP_SCAN_SWEEP_SCALE);
    } else {
      engine.SetProgressCallback(nullptr, recoverCallback, context, DEEP_SCAN_SWEEP_SCALE);
    }
  });
  return 0;
}

int32_t CProfessionalRecovery::Scan(const char* /*savedRecordFile*/) {
  ScanHistoryStore& history = ScanHistoryStore::Instance();
  DeepScanResumeState state;
  std::string fastName;
  StoreNames savedStores(sweepParts_.size());
  const bool resumed = TakeResumeState(&state, &fastName, &savedStores);
  recordsBeforeRebegin_ = 0;
  if (!resumed) history.NewScanFolder();
  scanFolder_ = resumed ? HistoryScanFolder(historyRecord_) : history.GetScanFolder();

  bool useBitmap = false;
  if (const int32_t rc = RunQuickPart(resumed, fastName, &useBitmap); rc != 0) return rc;
  quickPartShown_ = quickEngine_ != nullptr;

  if (resumed) {
    // Before the consumers read their stores back (the deep NTFS engine seeds its folders
    // from its store).
    if (const int32_t rc = CutStoresToResumePoint(state, savedStores); rc != 0) return rc;
  }
  SweepReader reader(&disk_, sectorSize_);
  if (const int32_t rc = BeginConsumers(savedStores, ReadAheadOf(&reader)); rc != 0) return rc;

  const uint64_t sectorsTotal = SweepSectorsTotal(useBitmap);
  if (!resumed) StartAtFirstExtent(useBitmap, &state);

  int32_t result = RunSweep(useBitmap, resumed, sectorsTotal, &reader, &state);
  result = AllowForShrunkSource(result, &state);

  // Every consumer builds, also after a stop. The history may only claim sectors whose finds
  // are on disk: a process killed after saving it would otherwise resume past carved files that
  // were never written.
  const int32_t built = BuildAllConsumers();
  if (result == 0) result = built;
  if (result == 0 && scanCallback_) scanCallback_(callbackContext_, 100, 100, 0, 0, 0, 0, 0);

  const int32_t saved = RecordResumePoint(state, true);
  return result != 0 ? result : saved;
}

bool CProfessionalRecovery::TakeResumeState(DeepScanResumeState* state, std::string* fastName,
                                            StoreNames* savedStores) {
  if (resumeFlag_ == 0) return false;
  const std::string folder = HistoryScanFolder(historyRecord_);
  state->extentStart = historyRecord_.extentStart;
  state->extentLength = historyRecord_.extentLength;
  state->positionInExtent = historyRecord_.positionInExtent;
  state->sectorsSwept = historyRecord_.sectorsDone;
  state->itemsFound = historyRecord_.itemsFound;
  const bool fieldsValid = state->extentStart <= sectorCount_ &&
                           state->extentLength <= sectorCount_ - state->extentStart &&
                           state->positionInExtent <= state->extentLength &&
                           state->sectorsSwept <= sectorCount_;
  bool storesFound = true;
  for (size_t i = 0; i < sweepParts_.size(); ++i) {
    FindScanFile(sweepParts_[i]->SweepStorePrefix(), &(*savedStores)[i], folder);
    storesFound = storesFound && !(*savedStores)[i].empty();
  }
  if (quickEngine_) FindScanFile(kQuickScanPrefix, fastName, folder);
  // A resume whose files went missing (or whose record makes no sense) starts afresh.
  if (!fieldsValid || !storesFound || (quickEngine_ && fastName->empty())) {
    resumeFlag_ = 0;
    *state = DeepScanResumeState{};
    for (std::string& name : *savedStores) name.clear();
    return false;
  }
  return true;
}

int32_t CProfessionalRecovery::RunQuickPart(bool resumed, const std::string& fastName, bool* useBitmap) {
  *useBitmap = false;
  if (!quickEngine_) return 0;
  ScanHistoryStore& history = ScanHistoryStore::Instance();
  QuickCallbackRelay relay{scanCallback_, callbackContext_, 0};
  quickEngine_->SetProgressCallback(scanCallback_ ? &QuickCallbackRelay::Relay : nullptr, nullptr,
                                    &relay, DEEP_SCAN_FAST_SCALE);
  *useBitmap = quickEngine_->BuildAllocationBitmap() == 0;
  const int32_t rc = quickEngine_->Scan(resumed ? fastName.c_str() : nullptr);
  quickEngine_->SetProgressCallback(scanCallback_, recoverCallback_, callbackContext_,
                                    DEEP_SCAN_FAST_SCALE);
  if (rc != 0 && relay.lastAnswer != 0) {
    // The user stopped the quick part: nothing of this scan is kept.
    if (!resumed && history.ScanNumber() > 0) history.SetScanNumber(history.ScanNumber() - 1);
    return rc;
  }
  // Its results could not be written: the scan cannot keep what it finds.
  if (rc == winerr::kDiskFull || rc == winerr::kWriteFault) return rc;
  // A damaged file system is why people run a deep scan: its quick part failing only means
  // that its bitmap cannot be trusted, and the whole partition is swept.
  if (rc != 0) *useBitmap = false;
  return 0;
}

uint64_t CProfessionalRecovery::SweepSectorsTotal(bool useBitmap) {
  if (!useBitmap) return sectorCount_;
  uint64_t sectorsTotal = 0;
  uint64_t pos = 0, length = 0;
  while (quickEngine_->GetNextFreeExtent(&pos, &length) == kFreeExtentAnswered && length != 0) {
    sectorsTotal += length;
    pos += length;
  }
  return sectorsTotal;
}

void CProfessionalRecovery::StartAtFirstExtent(bool useBitmap, DeepScanResumeState* state) {
  state->extentStart = 0;
  state->extentLength = sectorCount_;
  if (useBitmap) {
    uint64_t pos = 0, length = 0;
    if (quickEngine_->GetNextFreeExtent(&pos, &length) != kFreeExtentAnswered) length = 0;
    state->extentStart = pos;
    state->extentLength = length;
  }
}

// A source that shrank under the sweep: what lay past its new end was never read, so the
// sweep did not finish, whatever the loop counted.
int32_t CProfessionalRecovery::AllowForShrunkSource(int32_t result, DeepScanResumeState* state) {
  const uint64_t readable = SectorsNowReadable();
  if (readable < sectorCount_) {
    // Reads past a new end fail like a vanished disk's; a source still there, only shorter,
    // ended early.
    if (result == kSourceStoppedAnswering && readable > 0) {
      result = 0;
      sourceGone_ = false;
    }
    if (result == 0) result = kSourceEndedEarly;
    if (state->extentLength == 0 || state->extentStart + state->extentLength > readable) {
      const uint64_t lost = sectorCount_ - readable;
      state->sectorsSwept -= std::min(state->sectorsSwept, lost);
      state->extentStart = std::min(state->extentStart, readable);
      state->extentLength = sectorCount_ - state->extentStart;
      state->positionInExtent = 0;
    }
  }
  return result;
}

int32_t CProfessionalRecovery::BuildAllConsumers() {
  int32_t built = 0;
  for (CDeepScanPart* part : sweepParts_) {
    const int32_t rc = part->BuildSweepResults();
    if (built == 0) built = rc;
  }
  return built;
}

int32_t CProfessionalRecovery::RecordResumePoint(const DeepScanResumeState& state, bool final) {
  ResumePoint point;
  const uint64_t fields[5] = {state.extentStart, state.extentLength, state.positionInExtent,
                              state.sectorsSwept, state.itemsFound};
  std::memcpy(point.fields, fields, sizeof fields);
  for (CDeepScanPart* part : sweepParts_) {
    const CScanResultStore* store = part->SweepStore();
    point.records.push_back(store ? store->RecordCount() : 0);
  }
  // The counts first: the history must never name a point whose counts could be lost. Only a
  // sweep that goes on needs them (at its end the stores hold exactly what the point names).
  if (const int32_t rc = WriteResumePoint(scanFolder_, point); rc != 0 && !final) return rc;
  return ScanHistoryStore::Instance().AddOrUpdate(
      driveLetter_, static_cast<uint32_t>(diskIndex_), startSector_, sectorCount_,
      state.extentStart, state.extentLength, state.positionInExtent, state.sectorsSwept,
      state.itemsFound, scanFolder_, imagePath_, volumeIdentity_);
}

int32_t CProfessionalRecovery::CutStoresToResumePoint(const DeepScanResumeState& state,
                                                      const StoreNames& savedStores) {
  const uint64_t saved[5] = {state.extentStart, state.extentLength, state.positionInExtent,
                             state.sectorsSwept, state.itemsFound};
  for (const ResumePoint& point : ReadResumePoints(scanFolder_, sweepParts_.size())) {
    if (std::memcmp(point.fields, saved, sizeof saved) != 0) continue;
    for (size_t i = 0; i < sweepParts_.size(); ++i) {
      CScanResultStore store;
      if (const int32_t rc = store.OpenInFolder(scanFolder_, savedStores[i]); rc != 0) return rc;
      if (const int32_t rc = store.TruncateRecords(point.records[i]); rc != 0) return rc;
      if (const int32_t rc = store.Close(); rc != 0) return rc;
    }
    return winerr::kSuccess;
  }
  // A scan saved before the counts were kept: its stores are taken as they are.
  return winerr::kSuccess;
}

// What a stop does, without stopping: every consumer's finds so far made durable and the
// position recorded, then the consumers begun again on their stores, as a resume begins them.
// A save that fails only leaves the last point standing (the sweep's end reports a store that
// cannot be written); the result is that of beginning the consumers again.
int32_t CProfessionalRecovery::SaveResumePointMidSweep(const DeepScanResumeState& state,
                                                       SweepReader* reader) {
  bool built = true;
  for (CDeepScanPart* part : sweepParts_) built = part->BuildSweepResults() == 0 && built;
  if (built) RecordResumePoint(state, false);
  // Begun again, the stores count from 0: what they hold so far stays in the item count.
  for (CDeepScanPart* part : sweepParts_) recordsBeforeRebegin_ += part->GetItemCount();
  StoreNames stores(sweepParts_.size());
  for (size_t i = 0; i < sweepParts_.size(); ++i)
    FindScanFile(sweepParts_[i]->SweepStorePrefix(), &stores[i], scanFolder_);
  return BeginConsumers(stores, ReadAheadOf(reader));
}

SweptSectorLender* CProfessionalRecovery::ReadAheadOf(SweepReader* reader) const {
  // The plain sweep reads as carving always did.
  return referenceSweep_ ? nullptr : reader;
}

int32_t CProfessionalRecovery::BeginConsumers(const StoreNames& savedStores,
                                              SweptSectorLender* readAhead) {
  SweepStart start;
  start.device = &disk_.device;
  start.imagePath = imagePath_;
  start.diskIndex = diskIndex_;
  start.startSector = startSector_;
  start.sectorCount = sectorCount_;
  start.sectorSize = sectorSize_;
  start.driveLetter = driveLetter_;
  start.plain = referenceSweep_;
  start.readAhead = readAhead;
  for (size_t i = 0; i < sweepParts_.size(); ++i) {
    start.savedStore = savedStores[i];
    if (const int32_t rc = sweepParts_[i]->BeginSweep(start); rc != 0) return rc;
  }
  return winerr::kSuccess;
}

// Sectors of the partition that the source still holds.
uint64_t CProfessionalRecovery::SectorsNowReadable() {
  uint64_t bytes = 0;
  if (disk_.device.GetLength(&bytes) != 0) return sectorCount_;
  const uint64_t sectors = bytes / static_cast<uint64_t>(sectorSize_);
  if (sectors <= startSector_) return 0;
  return std::min(sectorCount_, sectors - startSector_);
}

// The clocks and counts of one sweep, carried from extent to extent.
struct CProfessionalRecovery::SweepPace {
  uint64_t sectorsTotal = 0;
  // Found items of the stores begun before the last mid-sweep save.
  uint64_t foundOffset = 0;
  uint64_t sweptAtResumeSave = 0;
  RemainingTimeEstimate estimate;
  std::chrono::steady_clock::time_point lastResumeSave;
  std::chrono::steady_clock::duration lastResumeSaveCost{};
  int32_t remainingSeconds = -1;
  const SweepReader* reader = nullptr;
};

// The sectors this sweep could not read so far, which the time left paces apart.
uint64_t CProfessionalRecovery::SectorsNotReadSoFar(const SweepPace& pace) const {
  return referenceSweep_ || pace.reader == nullptr ? unreadableSectors_ : pace.reader->unreadableSectors();
}

int32_t CProfessionalRecovery::RunSweep(bool useBitmap, bool resumed, uint64_t sectorsTotal,
                                        SweepReader* reader, DeepScanResumeState* state) {
  const uint32_t ss = static_cast<uint32_t>(sectorSize_);
  const uint32_t requestSectors = std::max<uint32_t>(1, kSweepRequestBytes / ss);
  std::vector<uint8_t> buffer(static_cast<size_t>(requestSectors) * ss);
  std::vector<uint8_t> readable;
  unreadableSectors_ = 0;
  sourceGone_ = false;
  SweepPace pace;
  pace.sectorsTotal = sectorsTotal;
  pace.reader = reader;
  pace.foundOffset = resumed ? state->itemsFound : 0;
  // This run's pace: sectors of an earlier run were not read now.
  pace.estimate = RemainingTimeEstimate(paceClock_(), state->sectorsSwept, kFirstEstimateAfter,
                                        kEstimateInterval);
  pace.lastResumeSave = std::chrono::steady_clock::now();
  pace.sweptAtResumeSave = state->sectorsSwept;
  sweepPace_ = &pace;
  int32_t result = 0;
  bool firstExtent = true;

  while (state->extentLength != 0 && result == 0) {
    const uint64_t position =
        firstExtent && resumed ? std::min(state->positionInExtent, state->extentLength) : 0;
    firstExtent = false;
    resumeFlag_ = 0;
    result = SweepExtent(useBitmap, position, reader, &buffer, &readable, &pace, state);
    if (result != 0) break;
    MoveToNextExtent(useBitmap, state);
  }
  sweepPace_ = nullptr;
  if (!referenceSweep_) unreadableSectors_ = reader->unreadableSectors();
  return result;
}

int32_t CProfessionalRecovery::SweepExtent(bool useBitmap, uint64_t position, SweepReader* reader,
                                           std::vector<uint8_t>* buffer,
                                           std::vector<uint8_t>* readable, SweepPace* pace,
                                           DeepScanResumeState* state) {
  const uint32_t ss = static_cast<uint32_t>(sectorSize_);
  const uint32_t requestSectors = static_cast<uint32_t>(buffer->size() / ss);
  uint64_t left = state->extentLength - position;
  const uint64_t extentAbs = startSector_ + state->extentStart;
  if (!referenceSweep_) {
    reader->Begin(extentAbs + position, extentAbs + state->extentLength);
    if (useBitmap) ExpectNextExtents(reader, state->extentStart + state->extentLength);
  }

  while (left > 0) {
    const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(requestSectors, left));
    const uint64_t at = extentAbs + position;
    const uint8_t* data = nullptr;
    const uint8_t* flags = nullptr;
    const int32_t got =
        referenceSweep_ ? ReadPlain(at, count, buffer->data(), readable)
                        : reader->View(at, static_cast<int32_t>(count), nullptr, nullptr, &data,
                                       &flags);
    if (referenceSweep_) {
      data = buffer->data();
      flags = readable->data();
    }
    int64_t carveSkip = 0;
    SweepProgress progress{state->sectorsSwept, pace->sectorsTotal, pace->remainingSeconds,
                           GetItemCount() + pace->foundOffset};
    int32_t carveResult = 0;
    if (got > 0)
      carveResult = ClassifySectors(data, static_cast<uint32_t>(got), flags, at, &progress, &carveSkip);
    // A carved file may end beyond the extent: the extent is then done, and neither the
    // position nor the count of swept sectors passes its end.
    const int64_t step = static_cast<int64_t>(count) + carveSkip;
    const uint64_t taken = std::min(step > 0 ? static_cast<uint64_t>(step) : 0, left);
    position += taken;
    left -= taken;
    state->sectorsSwept += taken;
    state->positionInExtent = position;
    state->itemsFound = GetItemCount() + pace->foundOffset;

    if (scanCallback_) {
      if (const int32_t answer = ReportSweepProgress(pace, *state); answer != 0) return answer;
    }
    // A stop inside carving ends the sweep at once, at the sector being carved.
    if (carveResult == CancelCode) return CancelCode;
    // A disk that went away is not swept on: what was found stays, and the scan says so.
    if (!referenceSweep_ && reader->sourceGone()) {
      sourceGone_ = true;
      return kSourceStoppedAnswering;
    }
    if (left > 0) {
      if (const int32_t rc = SaveResumePointIfDue(pace, *state, reader); rc != 0) return rc;
    }
  }
  return 0;
}

int32_t CProfessionalRecovery::ReportSweepProgress(SweepPace* pace, const DeepScanResumeState& state) {
  const uint64_t sectorsTotal = pace->sectorsTotal;
  pace->remainingSeconds =
      pace->estimate.At(paceClock_(), state.sectorsSwept, sectorsTotal, SectorsNotReadSoFar(*pace));
  return scanCallback_(callbackContext_, SweepPercent(state.sectorsSwept, sectorsTotal),
                       DEEP_SCAN_SWEEP_SCALE, pace->remainingSeconds, state.sectorsSwept,
                       sectorsTotal, state.itemsFound, 0);
}

// The bar runs through the quick part's share (up to 9) and then the sweep's (up to 99); a
// scan without a quick part gives the sweep the whole bar, so that the bar never shows more
// than has been done.
int32_t CProfessionalRecovery::SweepPercent(uint64_t swept, uint64_t total) const {
  if (total == 0) return 110;
  const uint64_t done = std::min(swept, total);
  if (quickPartShown_) return static_cast<int32_t>(done * 100 / total) + 10;
  return static_cast<int32_t>(done * 110 / total);
}

// A part reports from inside its work on a sector (carving reads a long file on): its position
// gets the same bar and the same time left as the sweep's own reports.
int32_t CProfessionalRecovery::RelayPartScanProgress(void* self, int32_t percent, int32_t scale,
                                                     int32_t remaining, uint64_t done,
                                                     uint64_t total, uint64_t found,
                                                     uint32_t reserved) {
  auto* driver = static_cast<CProfessionalRecovery*>(self);
  if (driver->scanCallback_ == nullptr) return 0;
  if (driver->sweepPace_ != nullptr && scale == DEEP_SCAN_SWEEP_SCALE && total != 0) {
    percent = driver->SweepPercent(done, total);
    const int32_t own = driver->sweepPace_->estimate.At(driver->paceClock_(), done, total,
                                                        driver->SectorsNotReadSoFar(*driver->sweepPace_));
    if (own >= 0) remaining = own;
  }
  return driver->scanCallback_(driver->callbackContext_, percent, scale, remaining, done, total,
                               found, reserved);
}

int32_t CProfessionalRecovery::RelayPartRecoverProgress(void* self, int32_t percent,
                                                        int32_t scale, uint32_t error,
                                                        const char* name) {
  auto* driver = static_cast<CProfessionalRecovery*>(self);
  if (driver->recoverCallback_ == nullptr) return 0;
  return driver->recoverCallback_(driver->callbackContext_, percent, scale, error, name);
}

// A process killed or a power cut loses at most this much of the sweep; and however large the
// stores grow, saving takes at most a tenth of it.
int32_t CProfessionalRecovery::SaveResumePointIfDue(SweepPace* pace, const DeepScanResumeState& state,
                                                    SweepReader* reader) {
  const uint32_t ss = static_cast<uint32_t>(sectorSize_);
  const auto now = std::chrono::steady_clock::now();
  if (!(((state.sectorsSwept - pace->sweptAtResumeSave) * ss >= resumeSaveBytes_ ||
         now - pace->lastResumeSave >= resumeSaveTime_) &&
        now - pace->lastResumeSave >= pace->lastResumeSaveCost * 10))
    return 0;
  pace->sweptAtResumeSave = state.sectorsSwept;
  const int32_t rc = SaveResumePointMidSweep(state, reader);
  pace->lastResumeSave = std::chrono::steady_clock::now();
  pace->lastResumeSaveCost = pace->lastResumeSave - now;
  if (rc != 0) return rc;
  // The stores begun again count from 0; the found count goes on.
  pace->foundOffset = state.itemsFound - std::min(state.itemsFound, GetItemCount());
  return 0;
}

void CProfessionalRecovery::MoveToNextExtent(bool useBitmap, DeepScanResumeState* state) {
  state->positionInExtent = 0;
  if (useBitmap) {
    uint64_t pos = state->extentStart + state->extentLength;
    uint64_t length = 0;
    if (quickEngine_->GetNextFreeExtent(&pos, &length) != kFreeExtentAnswered) length = 0;
    state->extentStart = pos;
    state->extentLength = length;
  } else {
    state->extentLength = 0;
  }
}

// Tells the reader the free extents after the current one, so that it reads on into them
// while the sweep is still busy: free space is often many small extents.
void CProfessionalRecovery::ExpectNextExtents(SweepReader* reader, uint64_t afterCurrent) {
  if (reader->expectedRanges() == 0) expectFrom_ = afterCurrent;
  while (reader->expectedRanges() < kExpectedExtents && expectFrom_ < sectorCount_) {
    uint64_t pos = expectFrom_;
    uint64_t length = 0;
    if (quickEngine_->GetNextFreeExtent(&pos, &length) != kFreeExtentAnswered || length == 0 ||
        pos < expectFrom_) {
      expectFrom_ = sectorCount_;
      break;
    }
    reader->Expect(startSector_ + pos, startSector_ + pos + length);
    expectFrom_ = pos + length;
  }
}

int32_t CProfessionalRecovery::ReadPlain(uint64_t at, uint32_t count, uint8_t* buffer,
                                         std::vector<uint8_t>* readable) {
  const uint32_t ss = static_cast<uint32_t>(sectorSize_);
  const uint64_t avail = disk_.totalSectors > at ? disk_.totalSectors - at : 0;
  count = static_cast<uint32_t>(std::min<uint64_t>(count, avail));
  readable->assign(count, 1);
  int32_t got = 0;
  if (count == 0 ||
      (ReadSectors(&disk_, buffer, at, static_cast<int32_t>(count), sectorSize_, &got) == 0 &&
       got == static_cast<int32_t>(count)))
    return static_cast<int32_t>(count);
  for (uint32_t i = 0; i < count; ++i) {
    int32_t one = 0;
    if (ReadSectors(&disk_, buffer + static_cast<size_t>(i) * ss, at + i, 1, sectorSize_, &one) != 0 || one != 1) {
      std::memset(buffer + static_cast<size_t>(i) * ss, 0, ss);
      (*readable)[i] = 0;
      ++unreadableSectors_;
    }
  }
  return static_cast<int32_t>(count);
}

int32_t CProfessionalRecovery::ClassifySectors(const uint8_t* buffer, uint32_t sectors,
                                               const uint8_t* readable, uint64_t firstSector,
                                               SweepProgress* progress, int64_t* carveSkip) {
  const uint32_t ss = static_cast<uint32_t>(sectorSize_);
  *carveSkip = 0;
  // The parts do not change during a sweep: their list is read once, and the offered sector's
  // fixed fields are filled once.
  CDeepScanPart* const* const firstPart = sweepParts_.data();
  CDeepScanPart* const* const endPart = firstPart + sweepParts_.size();
  const bool testZero = !referenceSweep_;
  SweptSector swept{nullptr, ss, 0, 0, &disk_, progress};
  uint64_t i = 0;
  while (i < sectors) {
    const uint8_t* sector = buffer + i * ss;
    uint64_t step = 1;
    if ((readable && readable[i] == 0) || (testZero && IsAllZero(sector, ss))) {
      // Nothing of a file starts in an empty or unreadable sector.
      for (CDeepScanPart* const* p = firstPart; p != endPart; ++p) (*p)->NoteEmptySector();
    } else {
      swept.bytes = sector;
      swept.sectorsInView = static_cast<uint32_t>(sectors - i);
      swept.absolute = firstSector + i;
      for (CDeepScanPart* const* p = firstPart; p != endPart; ++p) {
        CDeepScanPart* part = *p;
        const SweepAnswer answer = part->OfferSector(swept, &step);
        if (answer == SweepAnswer::kPassed) continue;
        if (answer == SweepAnswer::kStopped) {
          *carveSkip = -static_cast<int64_t>(sectors - i);
          return CancelCode;
        }
        break;
      }
    }
    if (step > sectors - i) {
      *carveSkip = static_cast<int64_t>(std::min<uint64_t>(step - (sectors - i), INT64_MAX));
      break;
    }
    i += step;
  }
  return 0;
}

bool CProfessionalRecovery::GetResumeOffer(ResumeOffer* offer) const {
  if (offer == nullptr || !resumeAvailable()) return false;
  offer->sectorsDone = historyRecord_.sectorsDone;
  offer->itemsFound = historyRecord_.itemsFound;
  offer->scanFolder = HistoryScanFolder(historyRecord_);
  return true;
}

const CProfessionalRecovery::Part* CProfessionalRecovery::PartOfKind(uint32_t kind) const {
  for (const Part& part : parts_) {
    if (part.row.partKind == kind) return &part;
  }
  return nullptr;
}

IFileRecoveryParse* CProfessionalRecovery::EngineFor(const FoundFileRecord* record) {
  if (const Part* part = PartOfKind(record->engineKind)) return part->engine.get();
  return IsQuickRecord(*record) ? quickEngine_.get() : nullptr;
}

const QuickRecordKind* CProfessionalRecovery::QuickKindOf(const FoundFileRecord& record) const {
  for (const QuickRecordKind& quick : quickKinds_) {
    if (quick.kind == record.engineKind) return &quick;
  }
  return nullptr;
}

const CProfessionalRecovery::Part* CProfessionalRecovery::FileSystemPartFor(
    const FoundFileRecord& record) const {
  const QuickRecordKind* quick = QuickKindOf(record);
  for (const Part& part : parts_) {
    if (part.row.fileSystem == RecognizedFileSystem::kUnknown) continue;
    if (part.row.partKind == record.engineKind ||
        (quick != nullptr && quick->fileSystem == part.row.fileSystem))
      return &part;
  }
  return nullptr;
}

bool CProfessionalRecovery::IsQuickRecord(const FoundFileRecord& record) const {
  return QuickKindOf(record) != nullptr;
}

void CProfessionalRecovery::SetRecordCapOfParts(uint32_t cap) {
  for (Part& part : parts_) part.engine->SetRecordCap(cap);
}

uint32_t CProfessionalRecovery::RecordCapReached() {
  for (Part& part : parts_) {
    if (const uint32_t cap = part.engine->RecordCapReached(); cap != 0) return cap;
  }
  return 0;
}

void CProfessionalRecovery::StampSource(RecordList* records, size_t from) const {
  // Records of a resumed scan were written under the key the source had in that session; the
  // windows find a record's engine by the key of the source it was scanned on now.
  for (size_t i = from; i < records->size(); ++i) (*records)[i].driveLetter = driveLetter_;
}

int32_t CProfessionalRecovery::GetFolderItems(const FoundFileRecord* folder, uint32_t depth, RecordList* out) {
  if (out == nullptr) return winerr::kInvalidParameter;
  const size_t from = out->size();
  if (folder != nullptr) {
    IFileRecoveryParse* engine = EngineFor(folder);
    if (engine == nullptr) return winerr::kInvalidParameter;
    engine->GetFolderItems(folder, depth, out);
    StampSource(out, from);
    return 0;
  }
  if (depth != 0) return winerr::kInvalidParameter;
  ForEachEngine([out](IFileRecoveryParse& engine) { engine.GetFolderItems(nullptr, 0, out); });
  StampSource(out, from);
  if (out->size() >= 2) std::sort(out->begin(), out->end(), CompareFoundFileRecords);
  return 0;
}

int32_t CProfessionalRecovery::CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth, uint32_t* count) {
  if (count == nullptr) return winerr::kInvalidParameter;
  if (folder != nullptr) {
    IFileRecoveryParse* engine = EngineFor(folder);
    if (engine == nullptr) return winerr::kInvalidParameter;
    return engine->CountSubtreeFiles(folder, depth, count);
  }
  if (depth != 0) return winerr::kInvalidParameter;
  *count = 0;
  ForEachEngine([count](IFileRecoveryParse& engine) {
    uint32_t n = 0;
    engine.CountSubtreeFiles(nullptr, 0, &n);
    *count += n;
  });
  return 0;
}

uint64_t CProfessionalRecovery::GetItemCount() {
  uint64_t n = recordsBeforeRebegin_;
  ForEachEngine([&n](IFileRecoveryParse& engine) { n += engine.GetItemCount(); });
  return n;
}

int32_t CProfessionalRecovery::GetItemPath(const FoundFileRecord* record, std::string* path) {
  if (record == nullptr || path == nullptr) return winerr::kInvalidParameter;
  IFileRecoveryParse* engine = EngineFor(record);
  if (engine == nullptr) return winerr::kInvalidParameter;
  return engine->GetItemPath(record, path);
}

int32_t CProfessionalRecovery::RecoverInto(const FoundFileRecord* record, RecoveryOutput* output) {
  if (record == nullptr) return winerr::kInvalidParameter;
  IFileRecoveryParse* engine = EngineFor(record);
  if (engine == nullptr) return winerr::kInvalidParameter;
  return engine->RecoverInto(record, output);
}

int32_t CProfessionalRecovery::Preview(const FoundFileRecord* record, std::string* extractedPath,
                                       uint8_t* buffer, uint32_t* length,
                                       PreviewProgressCallback callback, void* context) {
  if (record == nullptr) return winerr::kInvalidParameter;
  IFileRecoveryParse* engine = EngineFor(record);
  if (engine == nullptr) return winerr::kInvalidParameter;
  return engine->Preview(record, extractedPath, buffer, length, callback, context);
}

int32_t CProfessionalRecovery::SetListProgressCallback(ListProgressCallback callback, void* context) {
  listCallback_ = callback;
  listContext_ = context;
  ForEachEngine([&](IFileRecoveryParse& engine) { engine.SetListProgressCallback(callback, context); });
  return 0;
}

uint64_t CProfessionalRecovery::QuickVolumeSectorRatio() const {
  const uint64_t ss = static_cast<uint64_t>(sectorSize_);
  const uint32_t told = quickEngine_ ? quickEngine_->VolumeSectorBytes() : 0;
  const uint64_t volumeSectorBytes = told != 0 ? told : ss;
  return std::max<uint64_t>(1, volumeSectorBytes / ss);
}

std::vector<uint64_t> CProfessionalRecovery::IndexStartSectors(const FoundFileRecord* records,
                                                               size_t count) {
  const uint64_t quickRatio = QuickVolumeSectorRatio();
  std::vector<uint64_t> starts(count, kNoFirstSector);
  // Each part is asked for all of its file system's records at once.
  std::vector<std::vector<FirstSectorQuery>> queries(parts_.size());
  std::vector<std::vector<size_t>> asked(parts_.size());
  for (size_t i = 0; i < count; ++i) {
    const FoundFileRecord& r = records[i];
    if (r.isFolder != 0) continue;
    const Part* part = FileSystemPartFor(r);
    if (part == nullptr) continue;
    const size_t p = static_cast<size_t>(part - parts_.data());
    FirstSectorQuery query;
    query.record = &r;
    // The quick engines count in the volume's sectors (but for the partition start), the deep
    // ones in ours.
    query.unitSectors = IsQuickRecord(r) ? quickRatio : 1;
    queries[p].push_back(query);
    asked[p].push_back(i);
  }
  for (size_t p = 0; p < parts_.size(); ++p) {
    if (queries[p].empty()) continue;
    parts_[p].engine->FindFirstDataSectors(&queries[p], static_cast<uint32_t>(sectorSize_));
    for (size_t k = 0; k < queries[p].size(); ++k) starts[asked[p][k]] = queries[p][k].sector;
  }
  return starts;
}

int32_t CProfessionalRecovery::GetItemsByType(const std::string& filter, RecordList* out) {
  if (out == nullptr) return winerr::kInvalidParameter;
  // The lists go into `out` without a second copy of them: a list of millions of carved
  // records is most of the memory the windows hold.
  const size_t given = out->size();
  // Room for every record the engines hold, taken once: a list that grows on the way is
  // copied, and the copy's fresh pages cost more than the copying.
  const uint64_t held = GetItemCount();
  if (!out->empty()) out->reserve(given + held);
  if (quickEngine_) {
    RecordList quick;
    if (out->empty()) quick.reserve(held);
    if (quickEngine_->GetItemsByType(filter, &quick) == CancelCode) return CancelCode;
    if (out->empty()) out->swap(quick);
    else out->insert(out->end(), quick.begin(), quick.end());
  }
  out->reserve(given + held);
  // A part's list stopped halfway is left out whole.
  const auto append = [&](Part& part) {
    const size_t before = out->size();
    if (part.engine->AppendItemsByType(filter, out) != CancelCode) return true;
    out->resize(before);
    return false;
  };
  for (Part& part : parts_) {
    if (part.row.fileSystem != RecognizedFileSystem::kUnknown && !append(part)) return CancelCode;
  }
  const size_t listed = out->size();
  // The first sectors of the listed files are read while the records of the parts without a
  // file system are collected: the list has room for all of those first, so the listed ones
  // stay where they are, and neither side reads what the other changes.
  uint64_t mayFind = 0;
  for (Part& part : parts_) {
    const CScanResultStore* store = part.engine->SweepStore();
    if (part.row.fileSystem == RecognizedFileSystem::kUnknown && store != nullptr)
      mayFind += store->RecordCount();
  }
  std::future<std::vector<uint64_t>> starts;
  if (mayFind != 0 || std::any_of(out->begin(), out->end(), [this](const FoundFileRecord& r) {
        return !IsQuickRecord(r);
      })) {
    out->reserve(listed + mayFind);
    const FoundFileRecord* records = out->data();
    try {
      starts = std::async(std::launch::async,
                          [this, records, listed] { return IndexStartSectors(records, listed); });
    } catch (const std::system_error&) {
      // No thread to be had: the merge reads them itself, afterwards.
    }
  }
  for (Part& part : parts_) {
    if (part.row.fileSystem == RecognizedFileSystem::kUnknown && !append(part)) {
      if (starts.valid()) starts.wait();
      out->resize(listed);
      return CancelCode;
    }
  }
  IndexAndMergeCarved(out, listed, starts.valid() ? starts.get() : std::vector<uint64_t>());
  StampSource(out, given);
  SortFoundFileRecords(out);
  return 0;
}

void CProfessionalRecovery::IndexAndMergeCarved(RecordList* out, size_t carvedFrom,
                                                std::vector<uint64_t> startOf) {
  const auto begin = out->begin();
  const bool anyCarved = carvedFrom < out->size();
  const bool anyDeep = std::any_of(begin, begin + static_cast<std::ptrdiff_t>(carvedFrom),
                                   [this](const FoundFileRecord& r) { return !IsQuickRecord(r); });
  if (!anyCarved && !anyDeep) return;
  // The quick part's files by first sector, size and name: the deep engine of the same file
  // system finds the entries of a deleted folder again in its free clusters.
  using FileKey = std::tuple<uint64_t, uint64_t, size_t>;
  const auto keyOf = [](const FoundFileRecord& r, uint64_t sector) {
    return FileKey{sector, r.size, std::hash<std::string>{}(RecordName(r))};
  };
  std::set<FileKey> quickFiles;
  if (startOf.size() != carvedFrom) startOf = IndexStartSectors(out->data(), carvedFrom);
  // The file-system records' extensions by first sector, the first record of a sector standing
  // for it: a carved file there repeats it when their extensions agree. The extensions are
  // taken in the list's order (a lookup in the records themselves would be a cache miss each).
  std::vector<std::string> extensions;
  std::vector<uint8_t> live;  // a file not deleted, of a part that tells
  std::vector<std::pair<uint64_t, size_t>> atSector;
  if (anyCarved) {
    extensions.reserve(carvedFrom);
    live.reserve(carvedFrom);
    atSector.reserve(carvedFrom);
  }
  for (size_t i = 0; i < carvedFrom; ++i) {
    const FoundFileRecord& r = (*out)[i];
    if (startOf[i] == kNoFirstSector) continue;
    if (anyCarved) {
      atSector.emplace_back(startOf[i], extensions.size());
      extensions.push_back(LowerExtension(r));
      const Part* own = IsQuickRecord(r) ? nullptr : PartOfKind(r.engineKind);
      live.push_back(own != nullptr && own->engine->MarksDeletedFiles() && r.isDeleted == 0);
    }
    if (anyDeep && r.size != 0 && IsQuickRecord(r)) quickFiles.insert(keyOf(r, startOf[i]));
  }
  std::sort(atSector.begin(), atSector.end());
  const auto repeatsQuickFile = [&](const FoundFileRecord& r, size_t i) {
    return anyDeep && !IsQuickRecord(r) && r.size != 0 && startOf[i] != kNoFirstSector &&
           quickFiles.count(keyOf(r, startOf[i])) != 0;
  };
  const auto repeated = [&](const FoundFileRecord& c) {
    const auto it = std::lower_bound(atSector.begin(), atSector.end(),
                                     std::pair<uint64_t, size_t>{c.entrySector, 0});
    if (it == atSector.end() || it->first != c.entrySector) return false;
    if (live[it->second]) return true;
    const Part* part = PartOfKind(c.engineKind);
    return part != nullptr &&
           part->engine->RepeatsListedFile(extensions[it->second], LowerExtension(c));
  };
  // Every verdict first (they read the records), then the records that stay close up in
  // place, in their order.
  std::vector<uint8_t> drop(out->size());
  for (size_t i = 0; i < out->size(); ++i) {
    const FoundFileRecord& r = (*out)[i];
    drop[i] = i < carvedFrom ? repeatsQuickFile(r, i) : repeated(r);
  }
  size_t kept = 0;
  for (size_t i = 0; i < out->size(); ++i) {
    if (drop[i]) continue;
    if (kept != i) (*out)[kept] = (*out)[i];
    ++kept;
  }
  out->resize(kept);
}
