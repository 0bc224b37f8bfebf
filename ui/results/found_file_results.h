#pragma once
// The one owner of a search's results: the found files, their groups, the type tree, the rows
// of the file list and the check marks. They are replaced and cleared together, so no row,
// node or mark can name a found file that is gone. Views keep indices into this object (never
// pointers) and reread it when Generation() changes.
//
// Used on the UI thread. The collect worker fills a list of its own and hands it over whole
// (Replace) once it has ended.
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/core/engine_interface.h"
#include "ui/results/checked_files.h"
#include "ui/results/file_list_rows.h"
#include "ui/results/file_type_filter.h"
#include "ui/results/result_groups.h"

class CFoundFileResults {
 public:
  // Takes a new search result: groups it, builds the tree (with the filter as it is now) and
  // drops the old list rows and check marks. No group is shown yet (see ShowGroup).
  void Replace(RecordList found, const FileTypeFilter& filter, const CategoryTexts& categoryTexts);
  void Clear();
  // Grows at every Replace and Clear.
  uint64_t Generation() const { return generation_; }

  const RecordList& FoundFiles() const { return found_; }
  const FoundFileRecord& Record(uint32_t index) const { return found_.at(index); }
  const FileGroups& Groups() const { return groups_; }
  const TypeTree& Tree() const { return tree_; }

  // ---- file list
  // Shows a group's files in the list, in the group's order; false (and nothing changes) for
  // a group that is not in the tree.
  bool ShowGroup(uint32_t group);
  std::optional<uint32_t> ShownGroup() const { return shownGroup_; }
  // Record indices of the list's rows, in the order shown.
  const std::vector<uint32_t>& ListedRows() const { return rows_; }
  const FoundFileRecord& RowRecord(size_t row) const { return found_.at(rows_.at(row)); }
  // Sorts the shown rows (stable).
  void SortList(FileListColumn column, SortDirection direction);
  // A click on a header item: its next direction, then the sort. The direction of every
  // column is kept for the life of this object.
  SortDirection SortByHeaderClick(FileListColumn column);
  SortDirection ColumnDirection(FileListColumn column) const;

  // ---- check marks
  // Each returns whether anything changed.
  bool SetRecordChecked(uint32_t index, bool checked);
  bool SetRowChecked(size_t row, bool checked);
  // Every row of the shown list (the header's check-all item).
  bool SetListChecked(bool checked);
  bool SetGroupChecked(uint32_t group, bool checked);
  bool SetCategoryChecked(FileTypeCategory category, bool checked);

  bool IsRecordChecked(uint32_t index) const { return checks_.IsChecked(index); }
  bool IsRowChecked(size_t row) const;
  CheckState GroupCheckState(uint32_t group) const;
  CheckState CategoryCheckState(FileTypeCategory category) const;
  // The check-all item: checked exactly when every row of the shown list is.
  CheckState ListCheckState() const;
  uint32_t CheckedRowCount() const;
  // The summary line's figures: MSG0803 when empty, else MSG0804 with FormatSize(totalBytes)
  // and count.
  const CheckedSummary& Summary() const { return checks_.Summary(); }
  // Copies of the marked records, in recovery order (source, engine, record index).
  RecordList CheckedRecords() const;

  // Bytes this object holds for the results (records, groups, tree, rows, marks).
  size_t MemoryBytes() const;

 private:
  bool SetGroupMarks(uint32_t group, bool checked);

  uint64_t generation_ = 0;
  RecordList found_;
  FileGroups groups_;
  TypeTree tree_;
  std::vector<uint32_t> groupOf_;         // record -> group
  std::vector<uint32_t> checkedInGroup_;  // group -> marked records
  CheckedFileMap checks_;
  std::optional<uint32_t> shownGroup_;
  std::vector<uint32_t> rows_;
  std::array<SortDirection, kFileListColumnCount> directions_{};
};
