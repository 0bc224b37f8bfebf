/*
 * Recognises and measures carved files through the thread's bound carve context. CarveBuffer
 * copies a candidate into that context, because the table's rules are handed only bytes and a size
 * and find the disk, position and area end there. It then matches the sector, names the file, runs
 * the type's length rule and may shorten the result with CutAtFileSystemSector. ClassifySectors
 * asks the same table about a run of sectors but measures nothing.
 */
#include "engine/carving/carve_core.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <vector>

#include "engine/carving/carve_context.h"
#include "platform/win_error.h"

SectorClass ClassifySectors(const uint8_t* buffer, uint64_t byteCount, uint64_t firstSector,
                            uint32_t mode) {
  CarveContext& ctx = GetCarveContext();
  SectorClass result;
  if (buffer == nullptr || ctx.sectorSize <= 0) return result;
  const uint64_t ss = static_cast<uint64_t>(ctx.sectorSize);
  // A trailing part of a sector is not looked at: 1300 bytes at 512 per sector give 2 sectors. The
  // cap keeps the index within the int32_t of SectorClass.
  const uint64_t sectors = std::min<uint64_t>(byteCount / ss, INT32_MAX);
  const int32_t size = ctx.sectorSize;
  for (uint64_t i = 0; i < sectors; ++i) {
    const uint8_t* sector = buffer + i * ss;
    ctx.currentSector = firstSector + i;
    const TableMatch match = (mode & kClassifyByWalk) ? MatchFileTypeTableByWalk(sector, size)
                                                      : MatchFileTypeTable(sector, size);
    // A skipped MPEG answer does not end the look at this sector: the metadata test below still
    // runs on it.
    const bool skipped = (mode & kClassifySkipMpeg) && match.answer == kFileTypeMpeg;
    result.sector = static_cast<int32_t>(i);
    if (match.answer != FILE_TYPE_NONE && !skipped) {
      result.match = match;
      return result;
    }
    // The quick look is only valid from 32 bytes on, so smaller sectors go straight to the full
    // test.
    if (!(mode & kClassifyNoMetadata) && (size < 32 || MayBeFileSystemMetadata(sector)) &&
        IsFileSystemMetadata(sector)) {
      result.metadata = true;
      return result;
    }
  }
  result.sector = static_cast<int32_t>(sectors);
  return result;
}

uint64_t CutAtFileSystemSector(uint64_t startSector, uint64_t length) {
  const CarveContext& ctx = GetCarveContext();
  if (ctx.sectorSize <= 0) return length;
  const uint64_t ss = static_cast<uint64_t>(ctx.sectorSize);
  // Rounds up without adding to length first, which could overflow near the maximum: 1025 bytes at
  // 512 per sector give 3 sectors.
  const uint64_t sectors = length / ss + (length % ss != 0 ? 1 : 0);
  const uint64_t chunkSectors = kCarveBufferBytes / ss;
  // The length rule is done with the read-on buffer.
  uint8_t* scratch = CarveReadBuffer();
  if (scratch == nullptr || chunkSectors == 0) return length;
  // Starts at 1 because the first sector is the file's own start and must not cut it to nothing.
  for (uint64_t done = 1; done < sectors;) {
    const uint64_t count = std::min(chunkSectors, sectors - done);
    const uint8_t* bytes =
        ReadOrBorrowCarveSectors(startSector + done, static_cast<int32_t>(count), scratch);
    // What cannot be read now was measured by the rule from what it could read.
    if (bytes == nullptr) return length;
    for (uint64_t i = 0; i < count; ++i) {
      const uint8_t* sector = bytes + i * ss;
      // With 512-byte sectors, done = 1 and i = 4 the file ends before its sector 5, at 2560
      // bytes.
      if ((ss < 32 || MayBeFileSystemMetadata(sector)) && IsFileSystemMetadata(sector))
        return std::min(length, (done + i) * ss);
    }
    done += count;
  }
  return length;
}

int32_t CarveBuffer(const CarveCandidate& candidate, CarvedFile* found) {
  CarveContext& ctx = GetCarveContext();
  ctx.sectorSize = candidate.sectorSize;
  ctx.disk = candidate.disk;
  ctx.startSector = candidate.startSector;
  ctx.currentSector = candidate.startSector;
  ctx.endSector = candidate.endSector;
  ctx.sectorsDone = candidate.sectorsDone;
  ctx.totalSectors = candidate.totalSectors;
  ctx.remainingSeconds = candidate.remainingSeconds;
  ctx.carveStart = std::chrono::steady_clock::now();
  ctx.filesFound = candidate.filesFound;
  const uint8_t* buffer = candidate.bytes;
  const int32_t byteCount = candidate.byteCount;

  // Matched before the two flags below are reset, so that the rules still see what the previous
  // carve left in them.
  const TableMatch match = MatchFileTypeTable(buffer, byteCount);
  ctx.checkTsContinuation = 1;
  ctx.lastCarveWasMts = 0;
  if (match.answer == FILE_TYPE_NONE || FileTypeTable[match.row].length == nullptr)
    return kNoFileHere;
  const FileTypeEntry* row = FirstRowOfType(match.answer);
  if (row == nullptr || row->length == nullptr) return kNoFileHere;

  // Set for the next candidate's match: it stays 1 only after a file of the TS type.
  ctx.checkTsContinuation = match.answer == kFileTypeTs ? 1 : 0;
  if (match.answer == kFileTypeMts) ctx.lastCarveWasMts = 1;
  std::snprintf(found->name, kCarveNameBytes, "%" PRIu64 ".%s", candidate.startSector,
                row->extension);
  found->typeId = match.answer;
  // Both are cleared before the length rule runs, so that an earlier carve's cancel or read-on
  // cannot decide this one's result.
  ctx.callbackAnswer = 0;
  ctx.lengthReadOn = false;
  const uint64_t measured = row->length(buffer, byteCount);
  // A length taken from a header reads nothing in between: a folder or a file record inside
  // the span still ends the file there, as it ends every read-on.
  const bool cut = ctx.callbackAnswer != CancelCode && !ctx.lengthReadOn;
  found->length = cut ? CutAtFileSystemSector(candidate.startSector, measured) : measured;
  return ctx.callbackAnswer == CancelCode ? CancelCode : winerr::kSuccess;
}
