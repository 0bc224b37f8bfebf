#pragma once
// One swept sector to one carved file: the first answering row of the signature table names
// the file and its length rule measures it, with progress and cancel through the carve context.
#include <cstdint>

#include "engine/carving/file_type_table.h"
#include "engine/core/sector_reader.h"

constexpr int32_t kCarveNameBytes = 260;

// 0 when a file was recognised and measured; kNoFileHere when no rule answered or the answering row is
// never carved; CancelCode when the progress callback stopped the measuring (name, type and
// the length reached are filled all the same).
int32_t CarveBuffer(int32_t sectorSize, DiskHandle* disk, const uint8_t* buffer,
                    int32_t byteCount, uint64_t startSector, uint64_t sectorsDone,
                    uint64_t totalSectors, int32_t remainingSeconds, uint64_t filesFound,
                    char name[kCarveNameBytes], uint32_t* typeId, uint64_t* length);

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
