/*
 * Turns found-file records into cell texts, icon names, a row order and page slices, without
 * touching a control. Sorting works on row indices and leaves the records where they are, so
 * SortFileRows feeds CompareFileRows, which picks a comparison by column, and SliceFilePage then
 * cuts the sorted indices into pages. Names and types are compared as raw bytes from the record,
 * while the displayed text goes through PrintableText first.
 */
#include "ui/results/file_list_rows.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "engine/store/extension_lists.h"
#include "platform/file_time.h"
#include "platform/safe_file_name.h"
#include "services/presentation_helpers.h"

namespace {

// Indexed by the value of FileListColumn, so the order here must match the enum.
constexpr std::array<const char*, kFileListColumnCount> kHeaderNames = {
    "CheckAll", "FileName", "Size", "ModifiedTime", "CreatedTime", "Path", "Type"};

int Sign(int v) { return (v > 0) - (v < 0); }

// Compares instead of subtracting, because a difference of unsigned sizes or times would wrap
// round.
template <typename T>
int ThreeWay(T a, T b) {
  return (a > b) - (a < b);
}

// The sense of an ascending size comparison: folders first, then by size.
int CompareSizes(const FoundFileRecord& a, const FoundFileRecord& b) {
  const bool folderA = a.isFolder != 0, folderB = b.isFolder != 0;
  if (folderA != folderB) return folderA ? -1 : 1;
  return ThreeWay(a.size, b.size);
}

// The length is bounded because a name that fills its array may have no terminator. The view
// points into the record and must not outlive it.
std::string_view NameView(const FoundFileRecord& r) {
  return std::string_view(r.name, strnlen(r.name, kRecordNameBytes));
}

std::string_view TypeView(const FoundFileRecord& r) {
  if (r.isFolder) return "folder";
  const std::string_view name = NameView(r);
  // The last dot counts: "a.tar.gz" gives "gz", and a name ending in a dot gives an empty type.
  const size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view("file") : name.substr(dot + 1);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Names as a person orders them: ASCII letters without regard to case, and a run of digits by
// its number, so the carved "60000.jpg" comes before "130048.jpg" and "IMG_9" before "IMG_10".
int CompareNamesNaturally(std::string_view a, std::string_view b) {
  // The two positions move separately, since equal numbers can have runs of different length, such
  // as "007" and "7".
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      size_t ai = i, bj = j;
      while (ai < a.size() && a[ai] == '0') ++ai;  // leading zeros add nothing to the number
      while (bj < b.size() && b[bj] == '0') ++bj;
      size_t ae = ai, be = bj;
      while (ae < a.size() && IsDigit(a[ae])) ++ae;
      while (be < b.size() && IsDigit(b[be])) ++be;
      // Comparing digit counts and then the digits avoids a conversion to an integer, so a run of
      // any length cannot overflow. For "IMG_9" and "IMG_10" the counts are 1 and 2, which puts
      // the 9 first.
      if (ae - ai != be - bj) return ae - ai < be - bj ? -1 : 1;  // more digits, larger number
      if (const int c = a.substr(ai, ae - ai).compare(b.substr(bj, be - bj)); c != 0) return Sign(c);
      i = ae;
      j = be;
      continue;
    }
    // Unsigned bytes make non-ASCII characters sort after ASCII ones whether or not plain char is
    // signed.
    const auto ca = static_cast<unsigned char>(FoldAscii(a[i])), cb = static_cast<unsigned char>(FoldAscii(b[j]));
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One name is used up here, so the one with text left comes later: "a" before "ab".
  return ThreeWay(a.size() - i, b.size() - j);
}

}  // namespace

const char* FileListHeaderName(FileListColumn column) {
  return kHeaderNames[static_cast<size_t>(column)];
}

bool FileListColumnOfHeader(std::string_view headerName, FileListColumn* column) {
  for (size_t i = 0; i < kHeaderNames.size(); ++i) {
    if (headerName == kHeaderNames[i]) {
      *column = static_cast<FileListColumn>(i);
      return true;
    }
  }
  return false;
}

std::string FileTimeToText(uint64_t fileTime) {
  SystemTime t;
  if (FileTimeToSystemTime(fileTime, &t) == 0) return std::string();
  char text[64];
  snprintf(text, sizeof text, "%d-%d-%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
           t.second);
  return text;
}

std::string PrintableText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (const size_t hidden = HiddenCharacterLength(text, i)) {
      out += "\xEF\xBF\xBD";
      // The loop's own ++i steps over the last byte, so a three-byte hidden character advances i
      // by 2 here and becomes a single replacement mark.
      i += hidden - 1;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string FileTypeText(const FoundFileRecord& record) { return PrintableText(TypeView(record)); }

std::string FileRowText(const FoundFileRecord& record, FileListColumn column,
                        SizeFormatter formatSize) {
  switch (column) {
    case FileListColumn::kCheck:
      return std::string();
    case FileListColumn::kName:
      return PrintableText(NameView(record));
    case FileListColumn::kSize:
      if (record.isFolder) return std::string();
      // The size is clamped to INT64_MAX because the formatter takes a signed count.
      return (formatSize ? formatSize : &FormatSize)(static_cast<int64_t>(std::min<uint64_t>(record.size, INT64_MAX)));
    case FileListColumn::kModified:
      return record.lastWrite == 0 ? kNoTimeText : FileTimeToText(record.lastWrite);
    case FileListColumn::kCreated:
      return record.created == 0 ? kNoTimeText : FileTimeToText(record.created);
    case FileListColumn::kPath:
      return kNoTimeText;
    case FileListColumn::kType:
      return FileTypeText(record);
  }
  return std::string();
}

std::string FileRowTypeIcon(const FoundFileRecord& record) {
  if (record.isFolder) return "FileIcon/folder.png";
  // The lists are tried in order and the first match wins, so an extension held by two lists gets
  // the icon of the earlier one.
  const std::string type = LowerExtension(NameView(record));
  const char* base = "default";
  if (type == "exe")
    base = "exe";
  else if (ExtensionInList(PICTURE_MASK, type))
    base = "image";
  else if (ExtensionInList(AUDIO_MASK, type))
    base = "music";
  else if (ExtensionInList(DOCUMENT_MASK, type))
    base = "doc";
  else if (ExtensionInList(VIDEO_MASK, type))
    base = "video";
  else if (ExtensionInList(ARCHIVE_MASK, type))
    base = "zip";
  return std::string("FileIcon/") + base + (record.contentCheck == 0 ? "_error" : "") + ".png";
}

SortDirection NextSortDirection(FileListColumn column, SortDirection current) {
  switch (column) {
    case FileListColumn::kName:
    case FileListColumn::kType:
      // Testing for ascending rather than descending makes a column that was never sorted start
      // ascending; the size and time columns below test the other way round.
      return current == SortDirection::kAscending ? SortDirection::kDescending : SortDirection::kAscending;
    case FileListColumn::kSize:
    case FileListColumn::kModified:
    case FileListColumn::kCreated:
      return current == SortDirection::kDescending ? SortDirection::kAscending : SortDirection::kDescending;
    default:
      return current;
  }
}

int CompareFileRows(const FoundFileRecord& a, const FoundFileRecord& b, FileListColumn column) {
  switch (column) {
    case FileListColumn::kName:
      return CompareNamesNaturally(NameView(a), NameView(b));
    case FileListColumn::kSize:
      return CompareSizes(a, b);
    case FileListColumn::kModified:
      return ThreeWay(a.lastWrite, b.lastWrite);
    case FileListColumn::kCreated:
      return ThreeWay(a.created, b.created);
    case FileListColumn::kType:
      // Types are not compared by number, unlike names, so digits in an extension are ordered as
      // characters.
      return Sign(CompareNamesNoCase(TypeView(a), TypeView(b)));
    default:
      return 0;  // the path column shows the same text on every row
  }
}

void SortFileRows(std::vector<uint32_t>* rows, const RecordList& records, FileListColumn column,
                  SortDirection direction) {
  if (column == FileListColumn::kCheck || column == FileListColumn::kPath) return;
  // Descending: the comparison with the two rows exchanged (the other rule of the list).
  const bool descending = direction != SortDirection::kAscending;
  std::stable_sort(rows->begin(), rows->end(), [&](uint32_t x, uint32_t y) {
    const int c = CompareFileRows(records[x], records[y], column);
    // Both senses are strict, as std::stable_sort requires, so equal rows keep their order in
    // either direction. Reversing an ascending result would flip them.
    return descending ? c > 0 : c < 0;
  });
}

FilePageSlice SliceFilePage(size_t rowCount, size_t pageSize, size_t page) {
  FilePageSlice slice;
  // A page size of 0 puts all rows on one page; the 1 for an empty list avoids a division or page
  // of size zero.
  if (pageSize == 0) pageSize = rowCount == 0 ? 1 : rowCount;
  // Rounds up: 25 rows at 10 per page give 3 pages. Asking for page 7 then shows page 2, with
  // first 20 and count 5.
  slice.pageCount = rowCount == 0 ? 1 : (rowCount + pageSize - 1) / pageSize;
  slice.page = std::min(page, slice.pageCount - 1);
  slice.first = std::min(rowCount, slice.page * pageSize);
  slice.count = std::min(pageSize, rowCount - slice.first);
  return slice;
}
