/*
 * Holds one search result and keeps its groups, type tree, shown rows and check marks in step.
 * Replace builds each layer from the one before: records, then groups, then the tree. After that
 * everything refers to records and groups by index. Marks go through SetRecordChecked, which also
 * keeps a marked count per group, so the check states of groups and categories come from counts
 * and not from a walk over the records.
 */
#include "ui/results/found_file_results.h"

// Clear runs first, so the shown group and rows of the old result are gone before the new records
// arrive, and the generation grows once. Grouping also fills groupOf_, which SetRecordChecked
// needs to find a record's counter.
void CFoundFileResults::Replace(RecordList found, const FileTypeFilter& filter,
                                const CategoryTexts& categoryTexts) {
  Clear();
  found_ = std::move(found);
  found_.shrink_to_fit();
  groups_ = GroupFilesByExtension(found_, &groupOf_);
  tree_ = BuildTypeTree(groups_, filter, categoryTexts);
  checkedInGroup_.assign(groups_.size(), 0);
  checks_.Reset(found_.size());
}

void CFoundFileResults::Clear() {
  ++generation_;
  rows_ = {};
  shownGroup_.reset();
  tree_ = TypeTree();
  checks_.Reset(0);
  checkedInGroup_ = {};
  groupOf_ = {};
  groups_ = {};
  found_ = {};
}

bool CFoundFileResults::ShowGroup(uint32_t group) {
  // This test also guards the indexing below, as a number without a tree node never reaches
  // groups_.
  if (tree_.FindGroupNode(group) == nullptr) return false;
  shownGroup_ = group;
  // The rows are a copy, so sorting the list leaves the group's own order alone, and showing the
  // group again restores it.
  rows_ = groups_[group].records;
  return true;
}

void CFoundFileResults::SortList(FileListColumn column, SortDirection direction) {
  SortFileRows(&rows_, found_, column, direction);
}

SortDirection CFoundFileResults::SortByHeaderClick(FileListColumn column) {
  SortDirection& direction = directions_[static_cast<size_t>(column)];
  // The check column has no sort: its click changes neither the stored direction nor the rows.
  if (column == FileListColumn::kCheck) return direction;
  direction = NextSortDirection(column, direction);
  SortList(column, direction);
  return direction;
}

SortDirection CFoundFileResults::ColumnDirection(FileListColumn column) const {
  return directions_[static_cast<size_t>(column)];
}

bool CFoundFileResults::SetRecordChecked(uint32_t index, bool checked) {
  // The range test must come first, as it protects found_[index]. A mark that is already as asked
  // returns here, so the group's count moves only on a real change.
  if (index >= found_.size() || !checks_.Set(index, checked, found_[index].size)) return false;
  uint32_t& inGroup = checkedInGroup_[groupOf_[index]];
  // Unmarking adds -1 to an unsigned count, which wraps to the right value: 3 becomes 2.
  inGroup += checked ? 1 : -1;
  return true;
}

bool CFoundFileResults::SetRowChecked(size_t row, bool checked) {
  return row < rows_.size() && SetRecordChecked(rows_[row], checked);
}

bool CFoundFileResults::SetListChecked(bool checked) {
  return shownGroup_ && SetGroupMarks(*shownGroup_, checked);
}

bool CFoundFileResults::SetGroupChecked(uint32_t group, bool checked) {
  return tree_.FindGroupNode(group) != nullptr && SetGroupMarks(group, checked);
}

bool CFoundFileResults::SetGroupMarks(uint32_t group, bool checked) {
  bool changed = false;
  // The |= calls SetRecordChecked for every record, where || would stop at the first change.
  for (uint32_t index : groups_[group].records) changed |= SetRecordChecked(index, checked);
  return changed;
}

bool CFoundFileResults::SetCategoryChecked(FileTypeCategory category, bool checked) {
  bool changed = false;
  // Only groups with a node in the tree are touched.
  for (const TypeTreeGroupNode& node : tree_.categories[static_cast<size_t>(category)].children)
    changed |= SetGroupMarks(node.group, checked);
  return changed;
}

bool CFoundFileResults::IsRowChecked(size_t row) const {
  return row < rows_.size() && checks_.IsChecked(rows_[row]);
}

CheckState CFoundFileResults::GroupCheckState(uint32_t group) const {
  if (group >= groups_.size()) return CheckState::kUnchecked;
  return CheckStateOf(checkedInGroup_[group], groups_[group].records.size());
}

CheckState CFoundFileResults::CategoryCheckState(FileTypeCategory category) const {
  uint64_t checked = 0, total = 0;
  // Sums over the groups: 3 of 3 and 0 of 5 marked give 3 of 8.
  for (const TypeTreeGroupNode& node : tree_.categories[static_cast<size_t>(category)].children) {
    checked += checkedInGroup_[node.group];
    total += groups_[node.group].records.size();
  }
  return CheckStateOf(checked, total);
}

CheckState CFoundFileResults::ListCheckState() const {
  return shownGroup_ ? GroupCheckState(*shownGroup_) : CheckState::kUnchecked;
}

uint32_t CFoundFileResults::CheckedRowCount() const {
  return shownGroup_ ? checkedInGroup_[*shownGroup_] : 0;
}

RecordList CFoundFileResults::CheckedRecords() const {
  RecordList out;
  const std::vector<uint32_t> order = checks_.InKeyOrder(found_);
  out.reserve(order.size());
  for (uint32_t index : order) out.push_back(found_[index]);
  return out;
}

size_t CFoundFileResults::MemoryBytes() const {
  size_t bytes = found_.capacity() * sizeof(FoundFileRecord);
  // The factor 4 is the size of one uint32_t index.
  for (const FileGroup& g : groups_) bytes += sizeof(FileGroup) + g.key.capacity() + g.records.capacity() * 4;
  for (const TypeTreeCategoryNode& c : tree_.categories) {
    bytes += c.text.capacity();
    for (const TypeTreeGroupNode& n : c.children)
      bytes += sizeof(n) + n.text.capacity() + n.image.capacity() + n.userData.capacity();
  }
  bytes += groupOf_.capacity() * 4 + checkedInGroup_.capacity() * 4 + rows_.capacity() * 4;
  bytes += found_.size();  // one mark per record
  return bytes;
}
