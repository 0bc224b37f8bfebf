/*
 * Keeps the results of one scan as a file of fixed-size records and two companion files written
 * whole from memory: the parent-to-children groups as text, and the folder names. A record starts
 * in NextRecordSlot, waits in waiting_, and is moved by WriteWaitingRecords to the place its
 * number gives; reads look in whichever of the two holds it. AddRelation ties a record to its
 * parent, so the record must be taken first. Saving syncs the records before the companions are
 * put in place, and loading drops children beyond the record count.
 */
#include "engine/store/scan_result_store.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "engine/store/extension_lists.h"
#include "engine/store/scan_history_store.h"
#include "platform/data_folder.h"
#include "platform/safe_file_name.h"
#include "platform/text_encoding.h"
#include "platform/win_error.h"
#include "platform/writable_file.h"

namespace {

// Records are stored as they lie in memory, with no header. Record numbers start at 1, so record n
// begins at byte (n - 1) * kRecordSize.
constexpr size_t kRecordSize = sizeof(FoundFileRecord);
// A parent chain deeper than this is a loop in damaged folder data, not a real path.
constexpr size_t kMaxChainLength = 4096;

void AppendNumber(std::string* out, int64_t value) {
  char digits[24];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, r.ptr);
}

// A group's text up to its children: " | <key> - [".
void AppendGroupHead(std::string* out, RelationKey key) {
  out->append(" | ");
  // Written as a signed number because ParseRelations reads a signed one and casts it back; both
  // sides must agree for a key to survive the round trip.
  AppendNumber(out, static_cast<int64_t>(key));
  out->append(" - [");
}

// Children [from, end) of a group whose text already holds the first `from`.
void AppendChildren(std::string* out, const std::vector<uint32_t>& children, size_t from) {
  for (size_t i = from; i < children.size(); ++i) {
    // The comma goes before every child but the group's first, so an earlier text can simply be
    // continued: children 5,6,9 with `from` 2 append ",9".
    if (i != 0) out->push_back(',');
    AppendNumber(out, children[i]);
  }
}

// One finished group: the key of depth 1 and item 5 (4294967301) with children 7 and 8 becomes " |
// 4294967301 - [7,8]". ParseRelations depends on exactly these separators.
void AppendGroup(std::string* out, RelationKey key, const std::vector<uint32_t>& children) {
  AppendGroupHead(out, key);
  AppendChildren(out, children, 0);
  out->push_back(']');
}

// GetFolderItems leaves such records out. TypeFilter applies the same rule through its cached
// picture flag, so a change here belongs there too.
bool IsFailedPicture(const FoundFileRecord& r) {
  return r.contentCheck == 0 && NameInList(PICTURE_MASK, RecordName(r));
}

// A record made from a folder name entry alone: just the name and the record number are filled in,
// the rest stays as ClearRecord leaves it. Users of a parent chain can't rely on other fields,
// such as itemId.
FoundFileRecord ChainEntry(const char* name, uint32_t recordIndex) {
  FoundFileRecord r;
  ClearRecord(&r);
  SetRecordName(&r, CharFieldToString(name, kRecordNameBytes));
  r.recordIndex = recordIndex;
  return r;
}

// The name is joined to the scan folder's path, so a "/" or ".." would lead out of that folder,
// and a NUL byte would end the path early for the system.
bool ValidFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// The type query's test. Whether a record is taken depends on its folder flag, its content
// check and its extension alone, and a scan holds few extensions: each one's answer is worked
// out once (the filter is searched as text, so ".jp" is in ".jpeg"). Damaged names may bring
// countless extensions; past a bound they are worked out every time.
class TypeFilter {
 public:
  TypeFilter(const std::string& filter, bool other) : filter_(filter), other_(other) {}

  bool Takes(uint32_t isFolder, uint32_t contentCheck, const char* name) {
    if (isFolder != 0) return false;
    // A name may fill its whole field without a terminator, so the search stops at the field's
    // size.
    const void* nul = std::memchr(name, 0, kRecordNameBytes);
    const size_t length =
        nul ? static_cast<size_t>(static_cast<const char*>(nul) - name) : kRecordNameBytes;
    const std::string_view text(name, length);
    // The last dot decides: "a.tar.gz" has the extension "gz". A name without a dot has no
    // extension to look up and is taken only when the filter asks for other types.
    const size_t dot = text.rfind('.');
    if (dot == std::string_view::npos) return other_;
    const Answer answer = AnswerFor(text.substr(dot + 1));
    return answer.listed && !(contentCheck == 0 && answer.picture);
  }
  bool Takes(const FoundFileRecord& r) { return Takes(r.isFolder, r.contentCheck, r.name); }
  // The same on a record as stored, without copying it out.
  bool TakesStored(const uint8_t* record) {
    // Copied out with memcpy because a byte pointer gives no promise of the alignment that a
    // uint32_t needs.
    uint32_t isFolder = 0, contentCheck = 0;
    std::memcpy(&isFolder, record + offsetof(FoundFileRecord, isFolder), sizeof isFolder);
    std::memcpy(&contentCheck, record + offsetof(FoundFileRecord, contentCheck),
                sizeof contentCheck);
    return Takes(isFolder, contentCheck,
                 reinterpret_cast<const char*>(record) + offsetof(FoundFileRecord, name));
  }

 private:
  static constexpr size_t kMaxAnswers = 4096;
  // Holds what the extension alone decides. The content check differs from record to record, so
  // Takes applies it after the lookup.
  struct Answer {
    bool listed = false;
    bool picture = false;
  };

  // The key is the extension as spelled in the name, so "JPG" and "jpg" fill two entries, but the
  // lower-casing is paid for on a miss only.
  Answer AnswerFor(std::string_view extension) {
    std::string key(extension);
    const auto known = answers_.find(key);
    if (known != answers_.end()) return known->second;
    const Answer answer = Work(Utf8ToLower(extension));
    if (answers_.size() < kMaxAnswers) answers_.emplace(std::move(key), answer);
    return answer;
  }

  // Expects `ext` in lower case and searches the filter as it was given, so the filter has to be
  // in lower case as well.
  Answer Work(const std::string& ext) const {
    Answer answer;
    // "name." has the empty extension: it is in no list and no filter.
    if (ext.empty()) return answer;
    answer.picture = ExtensionInList(PICTURE_MASK, ext);
    // With the dot in front, a match must begin at the start of an extension: "pg" is not found in
    // ".jpg", while "jp" is.
    const std::string dotted = "." + ext;
    answer.listed = filter_.find(dotted) != std::string::npos ||
                    (other_ && TypeMaskText().find(dotted) == std::string::npos);
    return answer;
  }

  // A reference, not a copy: the filter string must live as long as this object.
  const std::string& filter_;
  const bool other_;
  std::unordered_map<std::string, Answer> answers_;
};

// Gives the folder without its trailing "/", the form in which OpenInFolder enters it in
// newEntriesIn_. The two are compared as text, so they have to stay alike.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace

// The numbers are not padded with zeros, and just the minute has a fixed width: "Fast_", sector
// 2048, 5 March 2024, 14:07 gives "Fast_2048_20243514 7". Different dates can give the same digits
// (1/11 and 11/1), so the name is a label and not a date to be parsed.
std::string MakeRecordFileName(const char* prefix, int64_t startSector, int year, int month,
                               int day, int hour, int minute) {
  char text[128];
  std::snprintf(text, sizeof text, "%s%lld_%d%d%d%d%2d", prefix ? prefix : "",
                static_cast<long long>(startSector), year, month, day, hour, minute);
  return text;
}

std::string MakeRecordFileName(const char* prefix, int64_t startSector) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return MakeRecordFileName(prefix, startSector, local.tm_year + 1900, local.tm_mon + 1,
                            local.tm_mday, local.tm_hour, local.tm_min);
}

namespace {

// Leaves the name untouched when the suffix is missing, so calls can be chained for optional
// endings.
bool CutSuffix(std::string_view* name, std::string_view suffix) {
  if (name->size() < suffix.size() || name->substr(name->size() - suffix.size()) != suffix)
    return false;
  name->remove_suffix(suffix.size());
  return true;
}

// An empty text fails, which makes every part of the name tested with it mandatory.
bool AllOf(std::string_view text, bool (*allowed)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

}  // namespace

// Works from the end inwards. "Fast_2048_20243514 7_Relation.tmp" loses ".tmp", then "_Relation";
// the last "_" splits off the time, the digits before it are the sector, and "Fast_" remains as
// the prefix.
bool IsRecordFileName(std::string_view name) {
  // The temporary ending is added after the companion's own ending when saving, so it has to come
  // off first.
  CutSuffix(&name, ".tmp");
  if (!CutSuffix(&name, "_Relation")) CutSuffix(&name, "_DirInfo");
  // prefix, start sector, "_", the date and time in digits (the minute padded with a blank)
  const size_t timeAt = name.rfind('_');
  if (timeAt == std::string_view::npos ||
      !AllOf(name.substr(timeAt + 1), [](char c) { return (c >= '0' && c <= '9') || c == ' '; }))
    return false;
  std::string_view rest = name.substr(0, timeAt);
  const size_t prefixEnd = rest.find_last_not_of("0123456789");
  // Refuses a name that has nothing before the sector, or no digits where the sector should be.
  if (prefixEnd == std::string_view::npos || prefixEnd + 1 == rest.size()) return false;
  std::string_view prefix = rest.substr(0, prefixEnd + 1);
  // A negative start sector puts its minus sign between the prefix and the digits.
  if (prefix.back() == '-') prefix.remove_suffix(1);
  return prefix.size() >= 2 && prefix.back() == '_' &&
         AllOf(prefix, [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; });
}

std::string RelationGroupText(RelationKey key, const std::vector<uint32_t>& children) {
  std::string text;
  AppendGroup(&text, key, children);
  return text;
}

CScanResultStore::CScanResultStore() { writeBuffer_.reserve(kBufferCapacity); }

// An error from this last write is lost here. A caller that needs to know it must call Close or
// Flush before the object goes.
CScanResultStore::~CScanResultStore() { Close(); }

// Throws waiting records away without writing them, so Close flushes first. Any new member that
// belongs to one open file must be reset here, or it would leak into the next one opened.
void CScanResultStore::ResetState() {
  records_.Close();
  recordCount_ = recordsAdded_ = writtenCount_ = 0;
  waiting_.clear();
  recordsUnsynced_ = false;
  newEntriesIn_.clear();
  recordPath_.clear();
  relationPath_.clear();
  dirInfoPath_.clear();
  relations_.clear();
  groupTexts_.clear();
  folderNames_.clear();
  folderNameByItem_.clear();
  parentOf_.clear();
  folderRecordByItem_.clear();
  folderIndexedUpTo_ = 0;
  relationsDirty_ = dirInfoDirty_ = false;
  lastSave_ = std::chrono::steady_clock::now();
  lastSaveCost_ = {};
}

// Uses whatever folder the history names at this moment, so a new scan has to call NewScanFolder
// before it.
int32_t CScanResultStore::Open(const std::string& recordFileName) {
  return OpenInFolder(ScanHistoryStore::Instance().GetScanFolder(), recordFileName);
}

// Never appends to an earlier scan's records: while the opened file holds some, it is closed and
// "name(1)", "name(2)" and so on up to "name(1000)" are tried. A file without a whole record is
// used as it is.
int32_t CScanResultStore::OpenNew(const std::string& recordFileName) {
  int32_t rc = Open(recordFileName);
  for (uint32_t n = 1; rc == 0 && RecordCount() != 0; ++n) {
    Close();
    if (n > 1000) return winerr::kFileExists;
    rc = Open(recordFileName + "(" + std::to_string(n) + ")");
  }
  return rc;
}

int32_t CScanResultStore::OpenInFolder(const std::string& folder,
                                       const std::string& recordFileName) {
  // Closing first saves the file open until now. Its error is not passed on, and the old file is
  // closed even when the arguments below are refused.
  Close();
  if (!ValidFileName(recordFileName) || folder.empty()) return winerr::kInvalidParameter;
  const std::string base = WithoutTrailingSlashes(folder);
  std::vector<std::string> newEntriesIn;
  int32_t rc = CreateFolderWithParents(base, &newEntriesIn);
  if (rc != 0) return rc;

  recordPath_ = base + "/" + recordFileName;
  relationPath_ = recordPath_ + "_Relation";
  dirInfoPath_ = recordPath_ + "_DirInfo";
  // Has to be asked before OpenAlways, after which the file exists in either case. Only a file
  // created now puts a new entry into the folder that must be synced later.
  const bool newRecordFile = !FileExists(recordPath_);
  rc = records_.OpenAlways(recordPath_);
  if (newRecordFile && rc == 0) newEntriesIn.push_back(base);
  newEntriesIn_ = std::move(newEntriesIn);
  if (rc != 0) {
    ResetState();
    return rc;
  }
  uint64_t size = 0;
  rc = records_.Size(&size);
  if (rc != 0) {
    ResetState();
    return rc;
  }
  // With 10 whole records and 5 stray bytes this gives 10. The cap is the limit NextRecordSlot
  // keeps too, so that recordCount_ + 1 still fits in 32 bits.
  uint64_t whole = size / kRecordSize;
  if (whole > UINT32_MAX - 1) whole = UINT32_MAX - 1;
  // A record cut short by a crash is not a record: the next one takes its place.
  if (whole * kRecordSize != size) records_.Truncate(whole * kRecordSize);
  recordCount_ = writtenCount_ = static_cast<uint32_t>(whole);
  recordsAdded_ = 0;
  // One slot more than there are records, since record numbers start at 1 and slot 0 stays unused.
  parentOf_.assign(static_cast<size_t>(recordCount_) + 1, kNoParent);

  // Needs recordCount_ already set, because children above it are dropped while loading.
  LoadRelationFile();
  LoadDirInfoFile();
  lastSave_ = std::chrono::steady_clock::now();
  return winerr::kSuccess;
}

void CScanResultStore::LoadRelationFile() {
  std::string text;
  // Not an error: a scan stopped before its first save has records but no relations, and they can
  // still be listed by type.
  if (ReadWholeFile(relationPath_, &text) != 0) return;
  ParseRelations(text.data(), text.size());
  // Children that the record file does not hold (a crash between the files) are dropped.
  for (auto it = relations_.begin(); it != relations_.end();) {
    std::erase_if(it->second, [this](uint32_t i) { return i == 0 || i > recordCount_; });
    it = it->second.empty() ? relations_.erase(it) : std::next(it);
  }
  // RelationText trusts the number of children it has formatted, not their values, so texts must
  // go whenever children are removed.
  groupTexts_.clear();
  RebuildParentIndex();
}

void CScanResultStore::LoadDirInfoFile() {
  std::string bytes;
  if (ReadWholeFile(dirInfoPath_, &bytes) != 0) return;
  // A last entry that was cut short is left out by the division.
  const size_t whole = bytes.size() / sizeof(DirInfoRecord);
  folderNames_.resize(whole);
  if (whole != 0) std::memcpy(folderNames_.data(), bytes.data(), whole * sizeof(DirInfoRecord));
  for (size_t i = 0; i < whole; ++i) {
    // A damaged file may hold a name without its end; forcing one keeps later reads inside the
    // field.
    folderNames_[i].name[sizeof(folderNames_[i].name) - 1] = '\0';
    // emplace keeps the first entry of an item id, as AddRelation does, so a reloaded scan finds
    // the same folder names as the running one did.
    folderNameByItem_.emplace(folderNames_[i].itemId, static_cast<uint32_t>(i));
  }
}

// Keeps one parent per record even when several groups name it, and ignores numbers outside the
// record range.
void CScanResultStore::NoteParent(uint32_t child, RelationKey key) {
  if (child == 0 || child > recordCount_) return;
  if (parentOf_.size() <= child) {
    // At least doubles the size, so that noting children one by one does not copy the table each
    // time.
    parentOf_.resize(std::max<size_t>(static_cast<size_t>(child) + 1, parentOf_.size() * 2),
                     kNoParent);
  }
  RelationKey& slot = parentOf_[child];
  // The smallest key wins, whatever order the groups arrive in. The depth is in the upper 32 bits,
  // so that is the shallowest parent: a child under (2, item 9) and (1, item 40) keeps item 40.
  if (slot == kNoParent || key < slot) slot = key;
}

// Needed after children are removed or moved: NoteParent can only lower a slot and would keep a
// parent that no longer holds.
void CScanResultStore::RebuildParentIndex() {
  parentOf_.assign(static_cast<size_t>(recordCount_) + 1, kNoParent);
  for (const auto& [key, children] : relations_) {
    for (uint32_t child : children) NoteParent(child, key);
  }
}

// Hands out a cleared record, numbered already, for the caller to fill in place. The pointer lasts
// only until the next slot is taken or waiting records are written, and the slot should be filled
// before any flush, which would write it as it stands. Null once the record numbers are used up.
FoundFileRecord* CScanResultStore::NextRecordSlot() {
  if (recordCount_ >= UINT32_MAX - 1) return nullptr;
  if (waiting_.size() >= static_cast<size_t>(kBufferRecords)) {
    // A failed write keeps the records waiting; Flush reports it and tries again.
    if (WriteWaitingRecords() == 0) MaybeSaveCompanions();
  }
  // Added after the write above, so a slot that the caller has not filled yet is not part of that
  // batch.
  FoundFileRecord& slot = waiting_.emplace_back();
  ClearRecord(&slot);
  slot.recordIndex = ++recordCount_;
  ++recordsAdded_;
  return &slot;
}

// The child's record must exist already. Passing a name marks the child as a folder whose name is
// kept for building paths; null adds the relation alone.
void CScanResultStore::AddRelation(RelationKey parent, uint32_t childIndex, uint32_t childItemId,
                                   const char* childName) {
  if (childIndex == 0 || childIndex > recordCount_) return;
  // New children go at the end. The saved text of the group relies on it, since RelationText
  // formats just those beyond the ones it already has.
  relations_[parent].push_back(childIndex);
  NoteParent(childIndex, parent);
  relationsDirty_ = true;
  if (childName != nullptr) {
    DirInfoRecord info{};
    info.itemId = childItemId;
    info.recordIndex = childIndex;
    // The given name may lack a terminator, so its length is measured no further than the field's
    // size.
    CopyToCharField(info.name, sizeof info.name,
                    std::string_view(childName, strnlen(childName, sizeof info.name)));
    folderNames_.push_back(info);
    folderNameByItem_.emplace(childItemId, static_cast<uint32_t>(folderNames_.size() - 1));
    dirInfoDirty_ = true;
  }
}

// Children that are not in the `from` group are ignored. One call rebuilds the whole parent index,
// so move many children together instead of one at a time.
void CScanResultStore::MoveChildren(RelationKey from, const std::vector<uint32_t>& children,
                                    RelationKey to) {
  const auto it = relations_.find(from);
  if (it == relations_.end() || from == to) return;
  // A set makes the test quick and is also a copy, so `children` may be the very list that is
  // being changed below.
  const std::unordered_set<uint32_t> leaving(children.begin(), children.end());
  std::vector<uint32_t>& list = it->second;
  std::vector<uint32_t> moved;
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](uint32_t child) {
                              if (leaving.count(child) == 0) return false;
                              // The test also collects what it removes, so only children really
                              // found in the group reach the new one.
                              moved.push_back(child);
                              return true;
                            }),
             list.end());
  if (moved.empty()) return;
  groupTexts_.erase(from);  // its saved text still names the moved children
  // `list` refers into this entry and must not be used after the erase.
  if (list.empty()) relations_.erase(it);
  std::vector<uint32_t>& target = relations_[to];
  // Appending leaves the saved text of the target group valid, so it needs no erasing, unlike that
  // of the source.
  target.insert(target.end(), moved.begin(), moved.end());
  RebuildParentIndex();
  relationsDirty_ = true;
}

int32_t CScanResultStore::WriteWaitingRecords() {
  // Without an open file, waiting records are an error, while having nothing to write is not.
  if (!records_.IsOpen()) return waiting_.empty() ? winerr::kSuccess : winerr::kInvalidHandle;
  while (!waiting_.empty()) {
    const size_t n = std::min<size_t>(waiting_.size(), kBufferRecords);
    writeBuffer_.resize(n * kRecordSize);
    for (size_t i = 0; i < n; ++i)
      std::memcpy(writeBuffer_.data() + i * kRecordSize, &waiting_[i], kRecordSize);
    // Each record goes to its own place, so its number always equals its position.
    const uint64_t offset = static_cast<uint64_t>(writtenCount_) * kRecordSize;
    const int32_t rc = records_.WriteAt(offset, writeBuffer_.data(), writeBuffer_.size());
    // Nothing has been removed from waiting_ or counted yet, so a later call writes the same
    // records to the same place.
    if (rc != 0) return rc;
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(n));
    const uint32_t before = writtenCount_;
    writtenCount_ += static_cast<uint32_t>(n);
    // Written is not yet durable: the flag stays set until a Sync succeeds.
    recordsUnsynced_ = true;
    // Out to the disk while the scan goes on, a few MiB at a time: the sync at the end then
    // waits for little.
    if (before / kWritebackRecords != writtenCount_ / kWritebackRecords) records_.StartWriteback();
  }
  return winerr::kSuccess;
}

void CScanResultStore::MaybeSaveCompanions() {
  if (!relationsDirty_ && !dirInfoDirty_) return;
  const auto now = std::chrono::steady_clock::now();
  // At least the interval, and ten times what the last save took: saving never takes more
  // than a tenth of the scan, however large the files grow.
  const auto wait = std::max<std::chrono::steady_clock::duration>(saveInterval_, lastSaveCost_ * 10);
  // A save that took 3 seconds is followed by a pause of at least 30, measured from its end.
  if (now - lastSave_ < wait) return;
  // The result can be ignored, because what failed to save stays marked dirty and is tried again.
  SaveCompanions();
}

// Writes waiting records, stages the companions, syncs the records and only then commits. Later
// steps still run after an error, and the first error is the one returned.
int32_t CScanResultStore::SaveCompanions() {
  const auto start = std::chrono::steady_clock::now();
  int32_t first = WriteWaitingRecords();
  // Records are synced here only when a companion is about to be saved; otherwise the sync is left
  // to Flush, which keeps this call cheap during a scan.
  const bool syncRecords = first == 0 && recordsUnsynced_ && (relationsDirty_ || dirInfoDirty_);
  // Every file goes out to the disk before the first wait, so the waits share one commit.
  if (syncRecords) records_.StartWriteback();
  FileReplacements companions;
  const bool relations = relationsDirty_ && StageRelations(&companions, &first);
  const bool dirInfo = dirInfoDirty_ && StageDirInfo(&companions, &first);
  // The relation file must never name records that a crash could still take away.
  if (syncRecords) {
    const int32_t rc = records_.Sync();
    if (rc == 0) recordsUnsynced_ = false;
    if (first == 0) first = rc;
  }
  // Must stay after the sync above, since this puts the new companions in place of the old.
  const int32_t rc = companions.Commit();
  if (first == 0) first = rc;
  // A companion counts as saved only when it was staged and the commit succeeded; otherwise it
  // stays dirty for the next save.
  if (rc == 0) {
    if (relations) relationsDirty_ = false;
    if (dirInfo) dirInfoDirty_ = false;
    // The commit synced the scan folder, with the record file's entry in it.
    if (relations || dirInfo) std::erase(newEntriesIn_, FolderOf(recordPath_));
  }
  // Set after a failure too, so a disk that refuses is not tried again at every batch.
  lastSave_ = std::chrono::steady_clock::now();
  lastSaveCost_ = lastSave_ - start;
  return first;
}

// The full save: after it returns 0, records, companions and the folder entries of found records
// have been synced.
int32_t CScanResultStore::Flush() {
  if (!records_.IsOpen()) return waiting_.empty() ? winerr::kSuccess : winerr::kInvalidHandle;
  int32_t first = SaveCompanions();
  // Covers records changed while no companion was dirty, as after SetContentCheck, which
  // SaveCompanions leaves unsynced.
  if (first == 0 && recordsUnsynced_) {
    first = records_.Sync();
    if (first == 0) recordsUnsynced_ = false;
  }
  // Runs even after an error, but the earlier error is the one reported.
  const int32_t rc = SyncNewEntries();
  return first != 0 ? first : rc;
}

int32_t CScanResultStore::SyncNewEntries() {
  // After the files' syncs: on a journalled file system those already committed the new
  // entries, and these syncs have nothing left to commit.
  int32_t first = winerr::kSuccess;
  // Folders whose sync failed or was put off; they are tried again at the next Flush.
  std::vector<std::string> left;
  for (const std::string& folder : newEntriesIn_) {
    // An empty record file keeps nothing found; its entry waits for the first records.
    if (writtenCount_ == 0 && folder == FolderOf(recordPath_)) {
      left.push_back(folder);
      continue;
    }
    const int32_t rc = SyncFolder(folder);
    if (rc == 0) continue;
    if (first == 0) first = rc;
    left.push_back(folder);
  }
  newEntriesIn_ = std::move(left);
  return first;
}

// True when the new text was staged. `first` takes the error only if it holds none, so an earlier
// failure is not overwritten.
bool CScanResultStore::StageRelations(FileReplacements* batch, int32_t* first) {
  if (relationPath_.empty()) {
    if (*first == 0) *first = winerr::kInvalidHandle;
    return false;
  }
  const int32_t rc = batch->Add(relationPath_, relationPath_ + ".tmp", RelationText());
  if (rc != 0 && *first == 0) *first = rc;
  return rc == 0;
}

// Keeps each group's text between saves and formats only what was added since. With 3 children
// formatted and 5 in the list, the last two are appended. This holds as long as lists only grow at
// their end; code that removes or replaces children must erase the group's text.
std::string CScanResultStore::RelationText() {
  size_t bytes = 0;
  // Both maps are ordered by key, so one walk in step matches them, dropping texts whose group is
  // gone and inserting missing ones.
  auto cached = groupTexts_.begin();
  for (const auto& [key, list] : relations_) {
    while (cached != groupTexts_.end() && cached->first < key) cached = groupTexts_.erase(cached);
    if (cached == groupTexts_.end() || cached->first != key)
      cached = groupTexts_.emplace_hint(cached, key, GroupText{});
    GroupText& group = cached->second;
    if (group.text.empty()) AppendGroupHead(&group.text, key);
    AppendChildren(&group.text, list, group.children);
    group.children = list.size();
    // The extra byte is the closing "]", which is left out of the kept text because the group may
    // still grow.
    bytes += group.text.size() + 1;
    ++cached;
  }
  // What remains lies behind the last group's key and belongs to no group any more.
  groupTexts_.erase(cached, groupTexts_.end());
  std::string text;
  text.reserve(bytes);
  for (const auto& [key, group] : groupTexts_) {
    text.append(group.text);
    text.push_back(']');
  }
  return text;
}

bool CScanResultStore::StageDirInfo(FileReplacements* batch, int32_t* first) const {
  if (dirInfoPath_.empty()) {
    if (*first == 0) *first = winerr::kInvalidHandle;
    return false;
  }
  // The entries go out as they lie in memory, the same layout that LoadDirInfoFile copies back.
  const std::string_view bytes(reinterpret_cast<const char*>(folderNames_.data()),
                               folderNames_.size() * sizeof(DirInfoRecord));
  const int32_t rc = batch->Add(dirInfoPath_, dirInfoPath_ + ".tmp", bytes);
  if (rc != 0 && *first == 0) *first = rc;
  return rc == 0;
}

// Reads the text of RelationText and tolerates damage: a group that can't be read is skipped and
// the search goes on at the next " | ". A key given twice keeps its later list.
void CScanResultStore::ParseRelations(const char* text, size_t length) {
  if (text == nullptr) return;
  const std::string_view all(text, length);
  size_t pos = 0;
  while (pos < all.size()) {
    const size_t bar = all.find(" | ", pos);
    if (bar == std::string_view::npos) break;
    pos = bar + 3;
    int64_t key = 0;
    const auto keyEnd = std::from_chars(all.data() + pos, all.data() + all.size(), key);
    if (keyEnd.ec != std::errc()) continue;
    const size_t afterKey = static_cast<size_t>(keyEnd.ptr - all.data());
    const size_t open = all.find("- [", afterKey);
    const size_t nextBar = all.find(" | ", afterKey);
    // An opening bracket behind the next bar belongs to another group. Without a next bar, npos is
    // the largest value and the comparison lets the group through.
    if (open == std::string_view::npos || open > nextBar) continue;

    std::vector<uint32_t> children;
    size_t i = open + 3;
    uint64_t value = 0;
    bool digits = false, tooBig = false, closed = false;
    for (; i < all.size(); ++i) {
      const char c = all[i];
      if (c >= '0' && c <= '9') {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Held at the maximum so that a long run of digits can't overflow the 64-bit value; the
        // flag then drops the number, so 4294967296 is not taken as a child.
        if (value > UINT32_MAX) tooBig = true, value = UINT32_MAX;
        digits = true;
        continue;
      }
      // Any other character ends the group unclosed, and it is dropped as a whole.
      if (c != ',' && c != ']') break;
      // Empty places, zeros and too large numbers are passed over: "[5,,0,7]" gives 5 and 7.
      if (digits && !tooBig && value != 0) children.push_back(static_cast<uint32_t>(value));
      value = 0, digits = tooBig = false;
      if (c == ']') {
        closed = true;
        break;
      }
    }
    if (!closed) continue;  // a damaged group changes nothing
    relations_[static_cast<RelationKey>(key)] = std::move(children);
    // The list was replaced, so its formatted text no longer matches.
    groupTexts_.erase(static_cast<RelationKey>(key));
    pos = i + 1;
  }
  RebuildParentIndex();
}

int32_t CScanResultStore::SetContentCheck(uint32_t index, uint32_t value) {
  if (index == 0 || index > recordCount_) return winerr::kInvalidParameter;
  if (index > writtenCount_) {
    // Records above writtenCount_ are still in memory: with 100 written, record 103 is
    // waiting_[2]. RewriteRecord and ReadRecord find theirs the same way.
    const size_t pos = index - writtenCount_ - 1;
    if (pos >= waiting_.size()) return winerr::kInvalidParameter;
    waiting_[pos].contentCheck = value;
    return winerr::kSuccess;
  }
  // Only the field itself is overwritten in the file, so the record need not be read first.
  const uint64_t offset =
      static_cast<uint64_t>(index - 1) * kRecordSize + offsetof(FoundFileRecord, contentCheck);
  uint8_t bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);  // the record file is little-endian, as this machine
  const int32_t rc = records_.WriteAt(offset, bytes, sizeof bytes);
  if (rc == 0) recordsUnsynced_ = true;
  return rc;
}

// Stores the record as given, so its recordIndex must already equal `index`. The folder names and
// the folder index are not updated, so a changed name or item id of a folder may not show in
// lookups.
int32_t CScanResultStore::RewriteRecord(uint32_t index, const FoundFileRecord& record) {
  if (index < 1 || index > recordCount_) return winerr::kInvalidParameter;
  if (index > writtenCount_) {
    const size_t pos = index - writtenCount_ - 1;
    if (pos >= waiting_.size()) return winerr::kInvalidParameter;
    waiting_[pos] = record;
    return winerr::kSuccess;
  }
  const int32_t rc = records_.WriteAt(static_cast<uint64_t>(index - 1) * kRecordSize, &record,
                                      sizeof record);
  if (rc == 0) recordsUnsynced_ = true;
  return rc;
}

int32_t CScanResultStore::ReadRecord(uint32_t index, FoundFileRecord* out) {
  if (out == nullptr || index == 0 || index > recordCount_) return winerr::kInvalidParameter;
  if (index > writtenCount_) {
    const size_t pos = index - writtenCount_ - 1;
    if (pos >= waiting_.size()) return winerr::kInvalidParameter;
    *out = waiting_[pos];
    return winerr::kSuccess;
  }
  size_t got = 0;
  const int32_t rc = records_.ReadAt(static_cast<uint64_t>(index - 1) * kRecordSize, out,
                                     kRecordSize, &got);
  if (rc != 0) return rc;
  // Fewer bytes than a record count as a fault, and `out` may then be partly overwritten.
  return got == kRecordSize ? winerr::kSuccess : winerr::kReadFault;
}

// Appends in the order of `indices` and passes over numbers out of range. On an error, the records
// read before it stay in `out`.
int32_t CScanResultStore::ReadRecords(const std::vector<uint32_t>& indices, RecordList* out) {
  std::vector<uint8_t> piece;
  size_t i = 0;
  while (i < indices.size()) {
    const uint32_t first = indices[i];
    if (first == 0 || first > recordCount_) {
      ++i;
      continue;
    }
    if (first > writtenCount_) {
      FoundFileRecord r;
      const int32_t rc = ReadRecord(first, &r);
      if (rc != 0) return rc;
      out->push_back(r);
      ++i;
      continue;
    }
    // Consecutive indices in the file are read with one call.
    size_t run = 1;
    // Indices 5,6,7,9 make a run of three and a run of one. The bound limits the buffer, and the
    // last test stops the run before records that are still in memory.
    while (i + run < indices.size() && run < static_cast<size_t>(kBufferRecords) &&
           indices[i + run] == first + run && indices[i + run] <= writtenCount_) {
      ++run;
    }
    piece.resize(run * kRecordSize);
    size_t got = 0;
    const int32_t rc = records_.ReadAt(static_cast<uint64_t>(first - 1) * kRecordSize,
                                       piece.data(), piece.size(), &got);
    if (rc != 0) return rc;
    if (got != piece.size()) return winerr::kReadFault;
    for (size_t k = 0; k < run; ++k) {
      FoundFileRecord r;
      std::memcpy(&r, piece.data() + k * kRecordSize, kRecordSize);
      out->push_back(r);
    }
    i += run;
  }
  return winerr::kSuccess;
}

int32_t CScanResultStore::GetFolderItems(RelationKey key, RecordList* out) {
  if (out == nullptr) return winerr::kInvalidParameter;
  // Key 0 stands for the group with the smallest key, the top of the tree. A key without a group
  // is an empty folder, not an error.
  auto it = key == 0 ? relations_.begin() : relations_.find(key);
  if (it == relations_.end()) return winerr::kSuccess;
  RecordList children;
  const int32_t rc = ReadRecords(it->second, &children);
  // Done before the error is returned, so a folder that could be read in part still shows that
  // part.
  for (const auto& r : children) {
    if (!IsFailedPicture(r)) out->push_back(r);
  }
  SortFoundFileRecords(out);
  return rc;
}

// Walks the groups breadth first. A group that can't be read in full does not stop the walk: the
// count covers what was read, and the last error is returned.
int32_t CScanResultStore::CountSubtreeFiles(RelationKey key, uint32_t* count) {
  if (count == nullptr) return winerr::kInvalidParameter;
  *count = 0;
  if (key == 0) {
    if (relations_.empty()) return winerr::kSuccess;
    key = relations_.begin()->first;
  }
  int32_t last = winerr::kSuccess;
  std::unordered_set<RelationKey> seen{key};
  std::queue<RelationKey> queue;
  queue.push(key);
  RecordList children;
  while (!queue.empty()) {
    const RelationKey current = queue.front();
    queue.pop();
    const auto it = relations_.find(current);
    if (it == relations_.end()) continue;
    children.clear();
    const int32_t rc = ReadRecords(it->second, &children);
    if (rc != 0) last = rc;
    // A folder's own group lies one level below the group that lists it: a folder with item id 40
    // found in a group of depth 1 leads to key (2, 40).
    const uint32_t childDepth = static_cast<uint32_t>(current >> 32) + 1;
    for (const auto& r : children) {
      if (r.isFolder == 0) {
        ++*count;
        continue;
      }
      // A folder reached twice (damaged trees) is walked once.
      const RelationKey sub = MakeRelationKey(childDepth, r.itemId);
      if (seen.insert(sub).second) queue.push(sub);
    }
  }
  return last;
}

int32_t CScanResultStore::TruncateRecords(uint32_t count) {
  if (!records_.IsOpen()) return winerr::kInvalidHandle;
  if (count >= recordCount_) return winerr::kSuccess;
  waiting_.clear();
  if (const int32_t rc = records_.Truncate(static_cast<uint64_t>(count) * kRecordSize); rc != 0)
    return rc;
  recordCount_ = writtenCount_ = count;
  recordsAdded_ = 0;
  for (auto it = relations_.begin(); it != relations_.end();) {
    std::erase_if(it->second, [count](uint32_t i) { return i > count; });
    it = it->second.empty() ? relations_.erase(it) : std::next(it);
  }
  groupTexts_.clear();  // the cut groups are formatted again whole
  // A folder's name goes together with its record, so no path can lead to a record that was cut.
  std::erase_if(folderNames_, [count](const DirInfoRecord& d) { return d.recordIndex > count; });
  // The map holds positions in folderNames_, which move when entries are erased, so it is filled
  // anew.
  folderNameByItem_.clear();
  for (size_t i = 0; i < folderNames_.size(); ++i)
    folderNameByItem_.emplace(folderNames_[i].itemId, static_cast<uint32_t>(i));
  // May point at records that were cut, and the numbers will be given out again; the index starts
  // over at the next lookup.
  folderRecordByItem_.clear();
  folderIndexedUpTo_ = 0;
  RebuildParentIndex();
  relationsDirty_ = dirInfoDirty_ = true;
  recordsUnsynced_ = true;
  return Flush();
}

// Continues where the last call stopped, so each written record is read once for it. A failed read
// leaves folderIndexedUpTo_ behind writtenCount_, which tells FindFolderRecord that the index is
// incomplete.
void CScanResultStore::IndexFolderRecords() {
  std::vector<uint8_t> piece;
  while (folderIndexedUpTo_ < writtenCount_) {
    const uint32_t n = std::min<uint32_t>(writtenCount_ - folderIndexedUpTo_, kBufferRecords);
    piece.resize(static_cast<size_t>(n) * kRecordSize);
    size_t got = 0;
    const int32_t rc = records_.ReadAt(static_cast<uint64_t>(folderIndexedUpTo_) * kRecordSize,
                                       piece.data(), piece.size(), &got);
    if (rc != 0 || got != piece.size()) return;
    for (uint32_t k = 0; k < n; ++k) {
      FoundFileRecord r;
      std::memcpy(&r, piece.data() + static_cast<size_t>(k) * kRecordSize, kRecordSize);
      // The first folder record of an item id is kept. The 1 turns the position in the file into a
      // record number.
      if (r.isFolder != 0) folderRecordByItem_.emplace(r.itemId, folderIndexedUpTo_ + k + 1);
    }
    folderIndexedUpTo_ += n;
  }
}

int32_t CScanResultStore::FindFolderRecord(uint32_t itemId, FoundFileRecord* out) {
  if (out == nullptr) return winerr::kInvalidParameter;
  IndexFolderRecords();
  const auto it = folderRecordByItem_.find(itemId);
  if (it != folderRecordByItem_.end()) {
    return ReadRecord(it->second, out) == 0 ? winerr::kSuccess : winerr::kInvalidParameter;
  }
  // With part of the file unread, an earlier record of this item might be missed, so the lookup
  // fails instead of answering from the waiting ones.
  if (folderIndexedUpTo_ < writtenCount_) return winerr::kInvalidParameter;
  for (const auto& r : waiting_) {
    if (r.isFolder != 0 && r.itemId == itemId) {
      *out = r;
      return winerr::kSuccess;
    }
  }
  return winerr::kInvalidParameter;
}

// Appends the folders from the nearest parent outwards and does not clear `out`, whose size also
// counts towards the limit. When a parent can't be found, the ones before it stay in the list and
// an error is returned.
int32_t CScanResultStore::GetParentChain(const FoundFileRecord* record, RecordList* out) {
  if (record == nullptr || out == nullptr) return winerr::kInvalidParameter;
  // The chain so far, searched for a loop: chains are a few folders deep (the search is
  // linear), and a damaged one ends at kMaxChainLength.
  std::vector<uint32_t> visited{record->recordIndex};
  uint32_t current = record->recordIndex;
  while (out->size() < kMaxChainLength) {
    if (current >= parentOf_.size() || parentOf_[current] == kNoParent) return winerr::kSuccess;
    // The lower half of the key is the parent's item id, so a file listed in group (2, 40) has
    // item 40 as its folder.
    const uint32_t parentItem = static_cast<uint32_t>(parentOf_[current] & 0xFFFFFFFFu);
    FoundFileRecord entry;
    // The saved folder names come first as they need no disk access; the record search is the
    // fallback for folders without one.
    const auto named = folderNameByItem_.find(parentItem);
    if (named != folderNameByItem_.end()) {
      const DirInfoRecord& info = folderNames_[named->second];
      entry = ChainEntry(info.name, info.recordIndex);
    } else if (FindFolderRecord(parentItem, &entry) != 0) {
      return winerr::kInvalidParameter;
    }
    // A folder that is its own parent (a root) ends the chain, and so does a loop.
    if (entry.recordIndex == current ||
        std::find(visited.begin(), visited.end(), entry.recordIndex) != visited.end())
      return winerr::kSuccess;
    visited.push_back(entry.recordIndex);
    out->push_back(entry);
    current = entry.recordIndex;
  }
  return winerr::kSuccess;
}

// Gives the folders only, without the record's own name: a file in B inside A yields "A\B\". The
// chain runs from the nearest folder, hence the reversed walk. If the chain breaks off, the path
// starts at the outermost folder found.
int32_t CScanResultStore::GetItemPath(const FoundFileRecord* record, std::string* out) {
  if (record == nullptr || out == nullptr) return winerr::kInvalidParameter;
  RecordList chain;
  GetParentChain(record, &chain);
  out->clear();
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    out->append(RecordName(*it));
    out->push_back('\\');
  }
  return winerr::kSuccess;
}

// The callback runs inside GetItemsByType after each piece read, so `context` must stay valid
// until then. Any answer but 0 stops the listing and becomes its result; a null callback turns the
// reports off.
void CScanResultStore::SetListProgressCallback(ListProgressCallback callback, void* context) {
  listCallback_ = callback;
  listContext_ = context;
}

int32_t CScanResultStore::GetItemsByType(const std::string& filter, RecordList* out,
                                         TypeListSort sort) {
  if (out == nullptr) return winerr::kInvalidParameter;
  // Brings as many records as possible into the file, where the pass below reads them. Its error
  // can be ignored, because records that stay waiting are added separately.
  Flush();
  bool other = filter.find(".other") != std::string::npos;
  const uint64_t total = static_cast<uint64_t>(recordCount_) * kRecordSize;
  // From this size on, only the extensions named in the filter are listed.
  if (total >= kOtherLimitBytes) other = false;
  TypeFilter types(filter, other);

  // First the numbers of the records taken, then the list in one allocation of its final
  // size: a list grown record by record would at times hold twice its records.
  int32_t result = 1;
  std::vector<uint32_t> chosen;
  std::vector<uint8_t> piece;
  uint32_t done = 0;
  while (done < writtenCount_) {
    const uint32_t n = std::min<uint32_t>(writtenCount_ - done, kBufferRecords);
    piece.resize(static_cast<size_t>(n) * kRecordSize);
    size_t got = 0;
    records_.ReadAt(static_cast<uint64_t>(done) * kRecordSize, piece.data(), piece.size(), &got);
    // `got` starts at 0, so a failed read adds nothing, and a short one adds its whole records.
    const size_t whole = got / kRecordSize;
    for (size_t k = 0; k < whole; ++k) {
      if (types.TakesStored(piece.data() + k * kRecordSize))
        chosen.push_back(done + static_cast<uint32_t>(k) + 1);
    }
    // Moves on by the full piece even after a short read, so record numbers stay right and the
    // loop ends.
    done += n;
    if (listCallback_ != nullptr) {
      // Measured against all records, waiting ones included: 500 of 2000 give 25. Multiplying in
      // 64 bits keeps large files from overflowing.
      const auto percent = static_cast<int32_t>(static_cast<uint64_t>(done) * kRecordSize * 100 /
                                                std::max<uint64_t>(total, 1));
      const int32_t answer = listCallback_(listContext_, percent, 0);
      if (answer != 0) {
        result = answer;
        // The records chosen so far are still loaded and sorted, so a stopped listing returns a
        // partial list.
        break;
      }
    }
  }
  size_t fromWaiting = 0;
  // Records that could not be written yet are still part of the scan.
  if (result == 1) {
    for (const auto& r : waiting_) fromWaiting += types.Takes(r) ? 1 : 0;
  }
  const size_t appendedFrom = out->size();
  out->reserve(appendedFrom + chosen.size() + fromWaiting);
  // The chosen records again, a piece of the file at a time where they lie close together.
  size_t next = 0;
  while (next < chosen.size()) {
    const uint32_t first = chosen[next];
    size_t last = next;
    // Takes in each further number that lies within kBufferRecords of the first. With 10, 12 and
    // 15 in reach, one read fetches the six records 10 to 15, and 12 is then found two records in.
    while (last + 1 < chosen.size() && chosen[last + 1] - first < static_cast<uint32_t>(kBufferRecords))
      ++last;
    const uint32_t span = chosen[last] - first + 1;
    piece.resize(static_cast<size_t>(span) * kRecordSize);
    size_t got = 0;
    records_.ReadAt(static_cast<uint64_t>(first - 1) * kRecordSize, piece.data(), piece.size(), &got);
    for (size_t k = next; k <= last; ++k) {
      const size_t at = static_cast<size_t>(chosen[k] - first) * kRecordSize;
      if (at + kRecordSize > got) break;  // the file shrank under us: what arrived counts
      FoundFileRecord& r = out->emplace_back();
      std::memcpy(&r, piece.data() + at, kRecordSize);
    }
    next = last + 1;
  }
  if (result == 1 && fromWaiting != 0) {
    for (const auto& r : waiting_)
      if (types.Takes(r)) out->push_back(r);
  }
  // With kAppendedOnly, the entries that were in `out` before the call keep their places.
  SortFoundFileRecords(out, sort == TypeListSort::kAppendedOnly ? appendedFrom : 0);
  return result;
}

// The store is reset even when the flush fails, and records not yet written are lost then; the
// returned error is the only sign of it. Calling it on a closed store does no harm.
int32_t CScanResultStore::Close() {
  const bool wasOpen = records_.IsOpen();
  const int32_t rc = wasOpen ? Flush() : winerr::kSuccess;
  ResetState();
  return rc;
}
