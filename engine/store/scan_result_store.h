#pragma once
// One engine's records of one scan, kept in three files of the scan folder: the record file
// (FoundFileRecord after FoundFileRecord, record n at (n - 1) * 346), "<name>_Relation" (the
// children of each folder, as text) and "<name>_DirInfo" (the names of folders). The store never
// interprets file-system data: folder identity is whatever 64-bit key the engine chooses.
//
// Use: Open, then NextRecordSlot/AddRelation for every record while scanning; Flush when the
// scan ends or is stopped and before queries. During a scan the store saves its relation and
// folder-name files by itself every few seconds, so a crash loses only the last seconds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/core/engine_interface.h"
#include "engine/core/found_file_record.h"
#include "platform/writable_file.h"

// Low 32 bits: the parent folder's itemId; high 32 bits: that folder's depth (0 for the root).
using RelationKey = uint64_t;

constexpr RelationKey MakeRelationKey(uint32_t depth, uint32_t folderItemId) {
  return (static_cast<uint64_t>(depth) << 32) | folderItemId;
}

#pragma pack(push, 1)
struct DirInfoRecord {
  uint32_t itemId;       // the folder's itemId
  uint32_t recordIndex;  // the folder's own record
  char name[260];        // UTF-8, NUL-terminated
};
#pragma pack(pop)

static_assert(sizeof(DirInfoRecord) == 268);
static_assert(offsetof(DirInfoRecord, itemId) == 0);
static_assert(offsetof(DirInfoRecord, recordIndex) == 4);
static_assert(offsetof(DirInfoRecord, name) == 8);

// Record file names of the engines: prefix, start sector, then year, month, day, hour without
// leading zeros and the minute in at least two characters ("%d%d%d%d%2d").
constexpr const char kQuickScanPrefix[] = "Fast_";
constexpr const char kCarveScanPrefix[] = "File_Type_";
constexpr const char kDeepFatScanPrefix[] = "Pro_Fat_";
constexpr const char kDeepNtfsScanPrefix[] = "Pro_Ntfs_";
// Beside them, the deep scan's saved resume point (the stores' record counts at that point).
constexpr const char kResumePointFile[] = "Resume_Point";
std::string MakeRecordFileName(const char* prefix, int64_t startSector, int year, int month,
                               int day, int hour, int minute);
// The same with the local time now.
std::string MakeRecordFileName(const char* prefix, int64_t startSector);
// Whether `name` is one that MakeRecordFileName makes, whatever the engine's prefix (letters
// and "_", ending in "_"), or one of its "_Relation" and "_DirInfo" companions, or the ".tmp"
// form of one of those.
bool IsRecordFileName(std::string_view name);

// The group text of one relation entry: " | <key> - [i,j,...]".
std::string RelationGroupText(RelationKey key, const std::vector<uint32_t>& children);

class CScanResultStore {
 public:
  static constexpr int32_t kRecordBytes = static_cast<int32_t>(sizeof(FoundFileRecord));
  static constexpr int32_t kBufferRecords = 200;
  static constexpr uint32_t kWritebackRecords = 8192;
  static constexpr int32_t kBufferCapacity = kBufferRecords * kRecordBytes;  // 69200
  // A record file this large lists no "other" files in type queries.
  static constexpr uint64_t kOtherLimitBytes = 0x8000000;

  CScanResultStore();
  ~CScanResultStore();
  CScanResultStore(const CScanResultStore&) = delete;
  CScanResultStore& operator=(const CScanResultStore&) = delete;

  // Opens or creates the three files in the history's current scan folder. A reopened store
  // continues the numbering after its saved records and counts 0 records added.
  int32_t Open(const std::string& recordFileName);
  // The same in a folder of the caller's choice (ending in "/" or not).
  int32_t OpenInFolder(const std::string& folder, const std::string& recordFileName);
  // Opens an empty store for a new scan. Another scan at the same start sector in the same
  // minute already holds the name; its records must not mix with these, so the new scan takes
  // the name with "(n)" behind it.
  int32_t OpenNew(const std::string& recordFileName);

  // A cleared 346-byte slot for the next record; its recordIndex is already set to
  // RecordCount(). The slot stays valid until the next NextRecordSlot or Flush.
  FoundFileRecord* NextRecordSlot();
  uint32_t RecordCount() const { return recordCount_; }
  uint32_t RecordsAdded() const { return recordsAdded_; }

  // Files the child under the parent key; with a name (folders) also records the folder name.
  void AddRelation(RelationKey parent, uint32_t childIndex, uint32_t childItemId,
                   const char* childName);

  // Writes waiting records and, when they changed, "_Relation" and "_DirInfo". Returns the
  // first error; whatever could not be written stays waiting and is written by the next flush.
  int32_t Flush();

  // The queries append to *out and then sort the whole list.
  // Children of a folder key (0: the smallest key); pictures that failed their content check
  // are left out.
  int32_t GetFolderItems(RelationKey key, RecordList* out);
  // Files in the folder's whole subtree, each folder key walked once.
  int32_t CountSubtreeFiles(RelationKey key, uint32_t* count);
  // The record's folder path, root first, each name followed by "\".
  int32_t GetItemPath(const FoundFileRecord* record, std::string* out);
  // Records whose extension is in the filter (".jpg.png..." with ".other" for the rest).
  // Returns 1 after a full pass, or the list callback's stop value. The list grows once, by
  // the records taken; kAppendedOnly sorts only those (for a caller that merges lists).
  enum class TypeListSort { kWholeList, kAppendedOnly };
  int32_t GetItemsByType(const std::string& filter, RecordList* out,
                         TypeListSort sort = TypeListSort::kWholeList);
  void SetListProgressCallback(ListProgressCallback callback, void* context);

  // Forgets the records after the first `count` (found after a saved resume point by a scan
  // that never got to save again) and every relation and folder name of theirs, on disk too.
  // Nothing happens when the store holds no more than that.
  int32_t TruncateRecords(uint32_t count);
  // Flush, then close and forget everything. Returns the flush result.
  int32_t Close();
  bool IsOpen() const { return records_.IsOpen(); }

  int32_t FindFolderRecord(uint32_t itemId, FoundFileRecord* out);
  int32_t GetParentChain(const FoundFileRecord* record, RecordList* out);
  // Files the engine filed under `from` and learns later to be no part of it: under `to` now.
  void MoveChildren(RelationKey from, const std::vector<uint32_t>& children, RelationKey to);
  // Merges relation text into the map: every parsed group replaces the entry of its key.
  void ParseRelations(const char* text, size_t length);

  // Sets the content check of a record already handed out (checks that are made after the
  // record, in the order of the disk). 87 for an unknown record, else the write's result.
  int32_t SetContentCheck(uint32_t index, uint32_t value);
  // Replaces a record already handed out, for what is learnt of it later; its name, folder and
  // kind stay, so the relations and folder names still hold. 87 for an unknown record.
  int32_t RewriteRecord(uint32_t index, const FoundFileRecord& record);

  // Reads record `index` (1-based) from the file or the waiting records.
  int32_t ReadRecord(uint32_t index, FoundFileRecord* out);

  const std::map<RelationKey, std::vector<uint32_t>>& Relations() const { return relations_; }
  const std::vector<DirInfoRecord>& FolderNames() const { return folderNames_; }
  const std::string& RecordPath() const { return recordPath_; }
  const std::string& RelationPath() const { return relationPath_; }
  const std::string& DirInfoPath() const { return dirInfoPath_; }

  // Least time between two automatic saves of "_Relation" and "_DirInfo" during a scan.
  void SetSaveInterval(std::chrono::milliseconds interval) { saveInterval_ = interval; }

 private:
  int32_t WriteWaitingRecords();
  void MaybeSaveCompanions();
  int32_t SaveCompanions();
  int32_t SyncNewEntries();
  // Each writes its file's new bytes into the batch; false (and *first set if still 0) when
  // it could not.
  bool StageRelations(FileReplacements* batch, int32_t* first);
  // The relation file's whole text, formatting only what was added since the last call.
  std::string RelationText();
  bool StageDirInfo(FileReplacements* batch, int32_t* first) const;
  void LoadRelationFile();
  void LoadDirInfoFile();
  void NoteParent(uint32_t child, RelationKey key);
  void RebuildParentIndex();
  void IndexFolderRecords();
  int32_t ReadRecords(const std::vector<uint32_t>& indices, RecordList* out);
  void ResetState();

  WritableFile records_;
  uint32_t recordCount_ = 0;
  uint32_t recordsAdded_ = 0;
  uint32_t writtenCount_ = 0;           // records that are in the file
  std::deque<FoundFileRecord> waiting_;  // records recordsWritten+1 .. recordCount
  std::vector<uint8_t> writeBuffer_;
  bool recordsUnsynced_ = false;
  // Folders with an entry this store made (the scan folder, its new parents) not yet synced.
  std::vector<std::string> newEntriesIn_;

  ListProgressCallback listCallback_ = nullptr;
  void* listContext_ = nullptr;

  std::string recordPath_, relationPath_, dirInfoPath_;
  std::map<RelationKey, std::vector<uint32_t>> relations_;
  std::vector<DirInfoRecord> folderNames_;
  std::unordered_map<uint32_t, uint32_t> folderNameByItem_;  // itemId -> first folderNames_ pos
  // Record index -> smallest key holding it (kNoParent: none).
  static constexpr RelationKey kNoParent = UINT64_MAX;
  std::vector<RelationKey> parentOf_;
  std::unordered_map<uint32_t, uint32_t> folderRecordByItem_;  // itemId -> first folder record
  uint32_t folderIndexedUpTo_ = 0;

  // Each group's text as last saved, without its closing "]", and how many of its children it
  // holds: children are only ever appended, so a save formats only the new ones. A group whose
  // list was replaced or cut is dropped here and formatted again whole.
  struct GroupText {
    std::string text;
    size_t children = 0;
  };
  std::map<RelationKey, GroupText> groupTexts_;

  bool relationsDirty_ = false;
  bool dirInfoDirty_ = false;
  std::chrono::milliseconds saveInterval_{5000};
  std::chrono::steady_clock::time_point lastSave_{};
  std::chrono::steady_clock::duration lastSaveCost_{};
};
