#pragma once
// The one description of a found file or folder: written by every engine, kept byte for byte in
// a scan's record file, routed by the deep scan and listed by the user interface.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum EngineKind : uint32_t {
  kEngineQuickNtfs = 0,
  kEngineQuickFat = 1,
  kEngineDeepNtfs = 2,
  kEngineDeepFat = 3,
  kEngineCarving = 4,
};

constexpr size_t kRecordNameBytes = 260;

#pragma pack(push, 1)
struct FoundFileRecord {
  uint16_t driveLetter;
  uint32_t engineKind;
  uint32_t isFolder;
  uint32_t isDeleted;
  uint32_t contentCheck;
  uint32_t recordIndex;
  uint32_t itemId;
  uint32_t clusterBytes;
  uint64_t created;     // FILETIME: 100 ns since 1601-01-01 UTC, 0 unknown
  uint64_t lastAccess;
  uint64_t lastWrite;
  uint64_t size;
  uint64_t dataStartSector;
  uint64_t entrySector;
  uint64_t partitionStartSector;
  char name[kRecordNameBytes];  // UTF-8, NUL-terminated
};
#pragma pack(pop)

static_assert(sizeof(FoundFileRecord) == 346);
static_assert(offsetof(FoundFileRecord, driveLetter) == 0);
static_assert(offsetof(FoundFileRecord, engineKind) == 2);
static_assert(offsetof(FoundFileRecord, isFolder) == 6);
static_assert(offsetof(FoundFileRecord, isDeleted) == 10);
static_assert(offsetof(FoundFileRecord, contentCheck) == 14);
static_assert(offsetof(FoundFileRecord, recordIndex) == 18);
static_assert(offsetof(FoundFileRecord, itemId) == 22);
static_assert(offsetof(FoundFileRecord, clusterBytes) == 26);
static_assert(offsetof(FoundFileRecord, created) == 30);
static_assert(offsetof(FoundFileRecord, lastAccess) == 38);
static_assert(offsetof(FoundFileRecord, lastWrite) == 46);
static_assert(offsetof(FoundFileRecord, size) == 54);
static_assert(offsetof(FoundFileRecord, dataStartSector) == 62);
static_assert(offsetof(FoundFileRecord, entrySector) == 70);
static_assert(offsetof(FoundFileRecord, partitionStartSector) == 78);
static_assert(offsetof(FoundFileRecord, name) == 86);

constexpr uint32_t kClusterBytesNone = 0xFFFFFFFFu;

// Clears the whole record (every writer starts from zeros).
void ClearRecord(FoundFileRecord* record);

// Stores a name truncated to 259 bytes at a character boundary, NUL-terminated.
void SetRecordName(FoundFileRecord* record, std::string_view name);

// The record's name, never read past its field even when the stored bytes lack a NUL.
std::string RecordName(const FoundFileRecord& record);

// The sort order of folder and type lists: files before folders, then names compared without
// regard to (ASCII) case.
bool CompareFoundFileRecords(const FoundFileRecord& a, const FoundFileRecord& b);

// Sorts records [from, end) of a list by CompareFoundFileRecords, in the order std::sort gives,
// moving each 346-byte record once and holding no second list.
void SortFoundFileRecords(std::vector<FoundFileRecord>* list, size_t from = 0);

// Case-insensitive comparison of two names, bytes compared after ASCII lower-casing.
int CompareNamesNoCase(std::string_view a, std::string_view b);

// The text after the last "." into out (260 bytes). kInvalidParameter for a null argument or a name without
// a "."; a name ending in "." gives the empty extension and 0.
int32_t GetExtension(const char* name, char* out);

// The same for std::string callers: false when the name has no ".".
bool GetExtension(std::string_view name, std::string* extension);
