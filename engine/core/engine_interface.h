#pragma once
// The one interface of every recovery engine, with the progress callbacks that the callers
// install. Paths and names are UTF-8.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/found_file_record.h"
#include "platform/device_file.h"
#include "platform/win_error.h"

// Each callback gets the caller's context first and returns 0 to go on; any other value stops
// the operation, which then returns that value (callers test for CancelCode).
using ScanProgressCallback = int32_t (*)(void* context, int32_t percent, int32_t scale,
                                         int32_t remainingSeconds, uint64_t unitsDone,
                                         uint64_t unitsTotal, uint64_t itemsFound,
                                         uint32_t reserved);
using RecoverProgressCallback = int32_t (*)(void* context, int32_t percent, int32_t scale,
                                            uint32_t fileError, const char* fileName);
using ListProgressCallback = int32_t (*)(void* context, int32_t percent, int32_t reserved);
using PreviewProgressCallback = int32_t (*)(void* context, int32_t percent, int32_t reserved);
using ImageProgressCallback = int32_t (*)(void* context, int32_t percent, uint64_t sectorsDone,
                                          uint64_t sectorsTotal, int32_t remainingSeconds);

using RecordList = std::vector<FoundFileRecord>;

// Results of GetNextFreeExtent: an engine with an allocation bitmap answers the next free extent
// (its length 0 when none is left); one without a bitmap answers nothing.
constexpr int32_t kFreeExtentAnswered = 1;
constexpr int32_t kNoFreeExtentBitmap = 0;

// A carve attempt that finds no file starting at the sector.
constexpr int32_t kNoFileHere = winerr::kInvalidParameter;

// A source of no sectors cannot be scanned, and one that ended before its last sector was read
// did not finish its sweep.
constexpr int32_t kEmptySource = winerr::kHandleEof;
constexpr int32_t kSourceEndedEarly = winerr::kHandleEof;
// The scan ended because the source stopped answering (what it found is kept).
constexpr int32_t kSourceStoppedAnswering = winerr::kNotReady;

// An interrupted deep scan of the source that an engine can go on with.
struct ResumeOffer {
  uint64_t sectorsDone = 0;
  uint64_t itemsFound = 0;
  std::string scanFolder;  // the interrupted scan's files, deleted when the user declines
};

class OutputFile;

// What a caller made below its OutputRoot for one record before asking for its recovery: the
// name is chosen, made safe and opened there once, and the engine only writes.
struct RecoveryOutput {
  OutputFile* file = nullptr;  // a file's: created new and empty; the engine writes and closes it
  std::string folder;          // a folder's: made new; the engine makes its subtree inside
  uint32_t depth = 0;          // a folder's: the depth its children are filed under
};

// A source to open an engine on, as OpenDisk or OpenImage name it, with the device when it is
// already open.
struct SharedSource {
  // Open, or null (the engine opens the source itself). Not kept: an engine that takes it reads
  // through a copy of its descriptor.
  const DeviceFile* device = nullptr;
  std::string imagePath;  // empty: the disk diskIndex
  int32_t diskIndex = 0;
  uint64_t startSector = 0;
  uint64_t sectorCount = 0;
  uint16_t driveLetter = 0;
};

// The source OpenDisk and OpenImage name, with no device opened yet.
SharedSource DiskSource(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                        uint16_t driveLetter);
SharedSource ImageFileSource(const std::string& imagePath, uint16_t driveLetter);

class IFileRecoveryParse {
 public:
  virtual int32_t OpenImage(const std::string& imagePath, uint16_t driveLetter) = 0;
  virtual int32_t OpenDisk(int32_t diskIndex, uint64_t startSector, uint64_t sectorCount,
                           uint16_t driveLetter) = 0;
  virtual int32_t SetProgressCallback(ScanProgressCallback scanCallback,
                                      RecoverProgressCallback recoverCallback, void* context,
                                      int32_t scale) = 0;
  // savedRecordFile null: a new scan; otherwise reopen the saved scan with that record file.
  virtual int32_t Scan(const char* savedRecordFile) = 0;
  virtual int32_t GetFolderItems(const FoundFileRecord* folder, uint32_t depth,
                                 RecordList* out) = 0;
  virtual int32_t CountSubtreeFiles(const FoundFileRecord* folder, uint32_t depth,
                                    uint32_t* count) = 0;
  virtual uint64_t GetItemCount() = 0;
  // The record's folder path, root first, each folder name followed by "\".
  virtual int32_t GetItemPath(const FoundFileRecord* record, std::string* path) = 0;
  virtual int32_t GetNextFreeExtent(uint64_t* sectorPosition, uint64_t* extentSectors) = 0;
  virtual int32_t SetListProgressCallback(ListProgressCallback callback, void* context) = 0;
  virtual int32_t GetItemsByType(const std::string& filter, RecordList* out) = 0;
  virtual int32_t BuildAllocationBitmap() = 0;
  // Extracts a record for preview: into buffer (up to *length bytes, *length updated) or into
  // a file whose path is returned in extractedPath.
  virtual int32_t Preview(const FoundFileRecord* record, std::string* extractedPath,
                          uint8_t* buffer, uint32_t* length, PreviewProgressCallback callback,
                          void* context) = 0;

  // Recover into what the caller made (see RecoveryOutput): each file is reported once through
  // the recover callback with percent 100 and its result.
  virtual int32_t RecoverInto(const FoundFileRecord* /*record*/, RecoveryOutput* /*output*/) {
    return winerr::kNotSupported;
  }

  // OpenDisk or OpenImage, without opening the device again where the engine can take the one
  // given; an engine that cannot opens the source itself.
  virtual int32_t OpenShared(const SharedSource& source) {
    return source.imagePath.empty() ? OpenDisk(source.diskIndex, source.startSector,
                                               source.sectorCount, source.driveLetter)
                                    : OpenImage(source.imagePath, source.driveLetter);
  }

  // What an engine may know about itself; the defaults say "not known", so an engine with
  // nothing to say overrides none of them.
  // Bytes per sector of the volume the engine reads (its records count in these); 0: not known.
  virtual uint32_t VolumeSectorBytes() const { return 0; }
  // True with *offer filled when the source holds an interrupted scan this engine can resume.
  virtual bool GetResumeOffer(ResumeOffer* /*offer*/) const { return false; }
  // The user declined: the next Scan starts afresh.
  virtual void ClearResume() {}
  // The cap on records at which the scan stopped recording files it still found (so its lists
  // miss them); 0 when no cap cut it.
  virtual uint32_t RecordCapReached() { return 0; }
  // Sectors of the source that the last scan could not read (files there may be missing).
  virtual uint64_t UnreadableSectors() { return 0; }
  // The source stopped answering during the last scan, which then ended where it stood.
  virtual bool SourceStoppedAnswering() { return false; }

  virtual ~IFileRecoveryParse() = default;
};

// Counts "\" and "/" in the path without looking at its last character.
uint32_t CountPathSeparators(const std::string& path);
