#pragma once
// One swept sector to one carved file: the first answering row of the signature table names
// the file and its length rule measures it, with progress and cancel through the carve context.
#include <cstdint>

#include "engine/carving/file_type_table.h"
#include "engine/core/sector_reader.h"

constexpr int32_t kCarveNameBytes = 260;

// A carve candidate: a swept sector at which a file may start, where it lies, and the sweep's
// progress when its carve begins (a long read-on reports on from there).
struct CarveCandidate {
  DiskHandle* disk = nullptr;
  int32_t sectorSize = 512;
  const uint8_t* bytes = nullptr;  // the sector as swept
  int32_t byteCount = 0;
  uint64_t startSector = 0;  // absolute
  // First absolute sector past the area being carved (a partition's end); 0: the source's end.
  uint64_t endSector = 0;
  uint64_t sectorsDone = 0;
  uint64_t totalSectors = 0;
  int32_t remainingSeconds = -1;  // the sweep's estimate (-1: none yet)
  uint64_t filesFound = 0;
};

// What a carve of a candidate found.
struct CarvedFile {
  char name[kCarveNameBytes] = {};  // "<startSector>.<extension>"
  uint32_t typeId = FILE_TYPE_NONE;
  uint64_t length = 0;
};

// 0 when a file was recognised and measured; kNoFileHere when no rule answered or the
// answering row is never carved; CancelCode when the progress callback stopped the measuring
// (name, type and the length reached are filled all the same).
int32_t CarveBuffer(const CarveCandidate& candidate, CarvedFile* found);

// The carved span [startSector, startSector + length bytes) ends at the first sector after its
// first that is file-system metadata (IsFileSystemMetadata): the length up to there, else
// `length`. The sectors are borrowed from the sweep when it holds them.
uint64_t CutAtFileSystemSector(uint64_t startSector, uint64_t length);

// How ClassifySectors looks at each sector.
enum ClassifyMode : uint32_t {
  kClassifyFast = 0,
  kClassifyByWalk = 1,        // the plain row-by-row table walk (reference)
  kClassifySkipMpeg = 2,      // an MPEG answer does not count as a file start
  kClassifyNoMetadata = 4,    // file-system metadata does not count
};

struct SectorClass {
  int32_t sector = 0;  // index in the buffer; the sector count when nothing was found
  TableMatch match;    // the answering row, when a file starts there
  bool metadata = false;
};

// Looks at the whole sectors of a buffer (context sectorSize bytes each; the first is absolute
// sector firstSector) in order and stops at the first that starts a file or is file-system
// metadata. The context's currentSector follows the sector being looked at. The buffer may be
// as large as the caller likes.
SectorClass ClassifySectors(const uint8_t* buffer, uint64_t byteCount, uint64_t firstSector,
                            uint32_t mode);
