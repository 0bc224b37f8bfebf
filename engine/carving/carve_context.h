#pragma once
// The working state of signature carving: the source and sector being looked at, the flags that
// link consecutive carves of a sweep, the progress hooks of the running scan, the 64 KiB read-on
// buffer and the transport streams already carved. Each scan's carving part keeps its own
// (CarveState) and binds it to its thread while it carves, so that two scans in one process
// never meet; the rules read the bound one through GetCarveContext. A file-system engine's
// signature check binds a state of its own for the check; outside a binding (a test) the rules
// read the thread's own context.
// Carving is not reentrant within a thread, so none of this is locked.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/core/engine_interface.h"
#include "engine/core/sector_reader.h"
#include "engine/core/sweep_consumer.h"
#include "engine/structures/fat_structures.h"

constexpr uint32_t kCarveBufferBytes = 65536;

struct MpegTsExtent {
  uint64_t firstSector;
  uint64_t lastSector;
};
static_assert(sizeof(MpegTsExtent) == 16);

struct CarveContext {
  DiskHandle* disk = nullptr;
  int32_t sectorSize = 512;
  uint64_t startSector = 0;    // absolute first sector of the file being carved or checked
  uint64_t currentSector = 0;  // absolute sector whose bytes a match rule is looking at
  uint32_t checkTsContinuation = 1;  // 0 only right after a carve of another type, or a check
  uint32_t lastCarveWasMts = 0;
  int32_t scale = 0;
  ScanProgressCallback scanCallback = nullptr;
  RecoverProgressCallback recoverCallback = nullptr;  // kept with the others, never called here
  void* callbackContext = nullptr;
  uint64_t sectorsDone = 0;
  uint64_t totalSectors = 0;
  int32_t remainingSeconds = -1;  // the sweep's estimate when the carve began (-1: none yet)
  // When the carve began: a read-on of gigabytes estimates from its own pace.
  std::chrono::steady_clock::time_point carveStart{};
  uint64_t filesFound = 0;
  int32_t callbackAnswer = 0;
  uint8_t* readBuffer = nullptr;  // kCarveBufferBytes, shared by the length rules
  // First absolute sector past the area being carved (a partition's end); 0 means the end of
  // the source. Lengths never run past it.
  uint64_t endSector = 0;
  // The sweep's read-ahead, set while the carving part carves a swept sector.
  SweptSectorLender* lender = nullptr;
  // The length rule read on sector by sector, so that its length already ends at the first
  // file start or metadata sector; a length from a header read nothing in between.
  bool lengthReadOn = false;
  // Transport streams carved since the list was last emptied.
  std::vector<MpegTsExtent> mpegTsExtents;
};

// The context the rules of this thread read: the one a carving part bound, else the thread's
// own.
CarveContext& GetCarveContext();

// One scan's (or one signature check's) carving state: a context with its own read-on buffer
// (freed with it).
class CarveState {
 public:
  // A scan's buffer is there from the start; a signature check's only if a rule asks for it
  // (the match rules read into buffers of their own).
  enum class Buffer { kNow, kOnFirstUse };
  explicit CarveState(Buffer buffer = Buffer::kNow);
  ~CarveState();
  CarveState(const CarveState&) = delete;
  CarveState& operator=(const CarveState&) = delete;
  CarveContext& context() { return context_; }
  const CarveContext& context() const { return context_; }

 private:
  CarveContext context_;
};

// Binds a carving state to this thread for the binding's life (bindings nest).
class CarveBinding {
 public:
  explicit CarveBinding(CarveState& state);
  ~CarveBinding();
  CarveBinding(const CarveBinding&) = delete;
  CarveBinding& operator=(const CarveBinding&) = delete;

 private:
  CarveContext* previous_;
};

// The current context's read-on buffer, allocated on first use (null only when out of memory).
uint8_t* CarveReadBuffer();

// The current context's transport streams carved since the list was last emptied.
const std::vector<MpegTsExtent>& MpegTsCarveList();
void AddMpegTsCarveExtent(uint64_t firstSector, uint64_t lastSector);
bool IsInMpegTsCarveList(uint64_t sector);
void ResetMpegTsCarveList();

// The first sector past the carved area: endSector, or the source's end.
uint64_t CarveAreaEndSector();

// Reads `count` whole sectors at `sector` through the context's disk; true only when all of
// them arrived.
bool ReadCarveSectors(uint64_t sector, int32_t count, uint8_t* out);
// The bytes of `count` sectors at `sector`: lent by the sweep when it holds them, else read
// into `buffer`; null when the read failed.
const uint8_t* ReadOrBorrowCarveSectors(uint64_t sector, int32_t count, uint8_t* buffer);
// Reads `length` bytes that begin `byteOffset` bytes after the start of `sector`, whatever the
// sector size; true only when all of them arrived. Uses its own scratch, never readBuffer.
bool ReadCarveBytes(uint64_t sector, uint64_t byteOffset, uint8_t* out, uint32_t length);

// True when a sector (context sectorSize bytes) belongs to file-system structures: NTFS file
// records, index blocks, log restart pages, the attribute-definition table, FAT/NTFS/exFAT boot
// sectors, the first sector of a FAT sub-directory, or a plausible FAT directory sector.
bool IsFileSystemMetadata(const uint8_t* sector);

// The first bytes with which a metadata signature begins: "FILE", "INDX", "RSTR", "$STA..." and
// the jump of a boot sector.
constexpr bool IsMetadataLeadByte(uint8_t b) {
  return b == 'F' || b == 'I' || b == 'R' || b == '$' || b == 0xEB;
}

// A first look for the loops that test every sector of a span: false only where
// IsFileSystemMetadata is false, for a sector of 32 bytes or more. Inline, so that the sectors it
// turns away (nearly all of a file's) cost neither the call nor the context's look-up.
inline bool MayBeFileSystemMetadata(const uint8_t* sector) {
  // Both looks taken, not a branch between them: the answer is rarely yes.
  return (static_cast<unsigned>(IsMetadataLeadByte(sector[0])) |
          static_cast<unsigned>(MayBePlausibleDirEntry(sector))) != 0;
}

// First / last occurrence of pattern in buffer, or null (null arguments, an empty or a longer
// pattern).
const uint8_t* FindBytes(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                         uint32_t patternLength);
const uint8_t* FindBytesReverse(const uint8_t* buffer, uint32_t length, const uint8_t* pattern,
                                uint32_t patternLength);
