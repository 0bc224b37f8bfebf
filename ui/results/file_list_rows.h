#pragma once
// The file list of the result page as data: the texts of a found file's row, the order of the
// rows when a column header is clicked, and the slice of rows that one page shows.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_interface.h"

// Columns in header order; kCheck is the check-box column (header item CheckAll).
enum class FileListColumn : uint8_t { kCheck, kName, kSize, kModified, kCreated, kPath, kType };
constexpr size_t kFileListColumnCount = 7;

// The header item names of the columns ("CheckAll", "FileName", "Size", "ModifiedTime",
// "CreatedTime", "Path", "Type").
const char* FileListHeaderName(FileListColumn column);
// The column of a header item name; false for a name that is none of them.
bool FileListColumnOfHeader(std::string_view headerName, FileListColumn* column);

// The text of a missing time and of the path column.
constexpr const char kNoTimeText[] = "    ----    ";

// "year-month-day hh:mm:ss" of a FILETIME as it stands (no time-zone change), month and day
// without leading zeros; "" for a value that is no calendar time.
std::string FileTimeToText(uint64_t fileTime);

// A text from the disk as one line: hidden characters (controls such as line breaks, tabs and
// escape, format characters such as the bidirectional controls and zero-width ones) become
// U+FFFD, so a name can neither break a row, hide what follows it, show its extension reversed,
// nor look the same as another.
std::string PrintableText(std::string_view text);

// The type column: "folder", the text after the last "." of the name, or "file".
std::string FileTypeText(const FoundFileRecord& record);

// The text of one cell (names and types through PrintableText); the size column holds the
// byte count formatted by `formatSize` (FormatSize of the presentation helpers unless another
// is given), empty for a folder. The check column has no text.
using SizeFormatter = std::string (*)(int64_t bytes);
std::string FileRowText(const FoundFileRecord& record, FileListColumn column,
                        SizeFormatter formatSize = nullptr);

// The icon of a row built from its type rather than from its tree node: "FileIcon/" + folder,
// exe, image, music, doc, video, zip or default + ("_error" when the content check failed,
// folders excepted) + ".png".
std::string FileRowTypeIcon(const FoundFileRecord& record);

// 1 ascending, -1 descending, 0 never sorted.
enum class SortDirection : int8_t { kNone = 0, kAscending = 1, kDescending = -1 };

// The direction after a click on the header of `column` that had `current`: names and types
// start ascending, sizes and times descending, and a second click reverses; the path keeps
// its direction, and the check column sorts nothing.
SortDirection NextSortDirection(FileListColumn column, SortDirection current);

// Three-way comparison of two rows by one column (ascending sense): names and types without
// regard to ASCII case, the numbers in names by their value (60000 before 130048), sizes as
// numbers with folders before files, times by their value (so September sorts before October).
int CompareFileRows(const FoundFileRecord& a, const FoundFileRecord& b, FileListColumn column);

// Sorts row indices (into `records`) by a column; stable, so rows that compare equal keep
// their order and a sort by the path column changes nothing. Descending reverses the sense of
// the comparison, folders then coming after files by size.
void SortFileRows(std::vector<uint32_t>* rows, const RecordList& records, FileListColumn column,
                  SortDirection direction);

// The rows one page shows: pages are numbered from 0; a page past the end shows the last one.
struct FilePageSlice {
  size_t first = 0;
  size_t count = 0;
  size_t page = 0;       // the page actually shown
  size_t pageCount = 0;  // at least 1
};
FilePageSlice SliceFilePage(size_t rowCount, size_t pageSize, size_t page);
