#pragma once
// The ordered table of carvable file types. A sector is taken as the first sector of a file of
// the first row whose match rule answers; a rule may answer another row's id (the compound-file
// and office-package rules classify), and the file then takes the extension and length rule of
// the first row that carries the answered id.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/core/sector_reader.h"

using FileTypeId = uint32_t;
constexpr FileTypeId FILE_TYPE_NONE = 49;

enum : FileTypeId {
  kFileTypeDoc = 0, kFileTypeDocx = 1, kFileTypeOle = 2, kFileTypeXls = 3, kFileTypeXlsx = 4,
  kFileTypePpt = 5, kFileTypePptx = 6, kFileTypeMso07 = 7, kFileTypePdf = 8, kFileTypeGho = 9,
  kFileTypeJpg = 10, kFileTypeMp2 = 11, kFileTypeMp3 = 12, kFileTypeMid = 13, kFileTypeMmf = 14,
  kFileTypeMpeg = 15, kFileType3gp = 16, kFileTypeMov = 17, kFileTypeMp4 = 18, kFileTypeMkv = 19,
  kFileTypeTs = 20, kFileTypeWav = 21, kFileTypeAvi = 22, kFileTypeRmvb = 23, kFileTypeWmv = 24,
  kFileTypeApe = 25, kFileTypeSwf = 26, kFileTypeFlv = 27, kFileTypePsd = 28, kFileTypeBmp = 29,
  kFileTypePng = 30, kFileTypeGif = 31, kFileTypeTif = 32, kFileTypeCab = 33, kFileType7z = 34,
  kFileTypeZip = 35, kFileTypeGz = 36, kFileTypeRar = 37, kFileTypePst = 38, kFileTypeDb = 39,
  kFileTypeDbx = 40, kFileTypeExe = 41, kFileTypeDll = 42, kFileTypeSys = 43, kFileTypeFla = 44,
  kFileTypeTtf = 45, kFileTypeIco = 46, kFileTypeMts = 47, kFileTypeMxf = 48,
  // 49 is FILE_TYPE_NONE; ids added later take 50 on, above this line.
  kFileTypeIdEnd  // one past the highest id
};

// A match rule looks at no more than byteCount bytes; a null or too short buffer is no match.
using FileTypeMatchFn = FileTypeId (*)(const uint8_t* buffer, int32_t byteCount);
// A length rule gives the byte length of the file that starts at the context's startSector.
using FileTypeLengthFn = uint64_t (*)(const uint8_t* buffer, int32_t byteCount);

// What a buffer must look like for a match rule to have any chance; the sweep's dispatch is
// built from these alone. Byte 0 is one of firstBytes and byte 1 one of secondBytes (none
// listed: any byte), or `pattern` lies at patternOffset. A row with neither is tried on every
// sector that does not start with four zero bytes (so a rule keyed on a leading zero byte must
// need a non-zero byte among the first four). Every rule needs 4 bytes or more.
struct FileTypeSignature {
  std::string_view firstBytes;
  std::string_view secondBytes;
  std::string_view pattern;
  uint8_t patternOffset = 0;
};

struct FileTypeEntry {
  const char* extension;  // lower case, no dot; null in the end row
  uint32_t typeId;
  FileTypeMatchFn match;    // null in the end row
  FileTypeLengthFn length;  // null for exe, dll, sys and gho, which are never carved
  FileTypeSignature signature;
};

// The rows of the formats under formats/, in the order they are registered there: kFileTypeRowCount
// rows, then the end row {null, FILE_TYPE_NONE, null, null, {}}. Assembled before main.
extern const std::span<const FileTypeEntry> FileTypeTable;
// The number of rows, counted from the registered formats as the table is assembled.
extern const int32_t kFileTypeRowCount;

// The first row that carries the id, or null.
const FileTypeEntry* FirstRowOfType(FileTypeId id);
// The extension a carved file of this id is named with, or null.
const char* FileTypeExtension(FileTypeId id);
// Index of the first row with this extension (case-insensitive, without the dot), or -1.
int32_t FindRowByExtension(const char* extension);

// The outcome of running the table on one sector: the row whose rule answered first (-1 when
// none did) and its answer (FILE_TYPE_NONE when none did). Rules that read the source read
// relative to the context's currentSector, which the caller sets.
struct TableMatch {
  int32_t row = -1;
  FileTypeId answer = FILE_TYPE_NONE;
};

// The fast path: only rows whose leading bytes can fit are tried, and a rule shared by
// consecutive rows runs once.
TableMatch MatchFileTypeTable(const uint8_t* buffer, int32_t byteCount);
// False only where MatchFileTypeTable answers none: no rule's leading bytes fit. Looks at the
// buffer alone (no rule runs, the carve context is not read).
bool MayMatchFileTypeTable(const uint8_t* buffer, int32_t byteCount);
// The reference: every row in order, each running its rule. Same answers as the fast path.
TableMatch MatchFileTypeTableByWalk(const uint8_t* buffer, int32_t byteCount);

// 1 when the buffer carries the signature of the extension's row, or when no row carries the
// extension; 0 when the row's rule rejects it. Leaves the carve state of a running sweep as it
// found it.
uint32_t CheckSignatureByExtension(const uint8_t* buffer, int32_t byteCount,
                                   const char* extension, DiskHandle* disk, int32_t sectorSize,
                                   uint64_t startSector);
