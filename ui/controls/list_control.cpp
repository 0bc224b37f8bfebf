/*
 * Implements a table list control that keeps its rows in a plain vector and shows them through a
 * Qt model and delegate. Changes to rows or columns are bracketed by the model's begin and end
 * calls, and afterwards hidden state is applied again where row positions moved. Selection is the
 * list's own: a flag in the row plus an ordered index list, selection_, which have to change
 * together. Mouse, key and wheel handlers turn input into calls on those selection methods, and
 * results leave through the notified signal. Skin attributes arrive as dynamic properties and end
 * in one settings struct.
 */
#include "ui/controls/list_control.h"

#include <QDynamicPropertyChangeEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <iterator>
#include <numeric>

#include "ui/controls/inline_markup.h"
#include "ui/controls/list_row_delegate.h"
#include "ui/controls/list_row_model.h"
#include "ui/controls/skin_image.h"

static_assert(sizeof(ListRow) == 24, "a row of a million-row list stays small");

namespace {

// Only the exact lower-case word counts as true; "1", "TRUE" and an empty value all give false.
bool ParseBool(const QString& value) { return value == QLatin1String("true"); }

// Reads hex digits with or without a leading '#', so "#FF112233" and "FF112233" both give
// 0xFF112233. Text that is not a hex number gives 0.
QRgb ParseColor(QString value) {
  if (value.startsWith('#')) value.remove(0, 1);
  return value.toUInt(nullptr, 16);
}

// Needs exactly two comma-separated parts: "16, 20" gives 16 by 20. With any other count *size is
// left untouched, so an attribute with a malformed size keeps the previous one. A part that is not
// a number becomes 0.
bool ParseSize(const QString& value, QSize* size) {
  const QStringList parts = value.split(',');
  if (parts.size() != 2) return false;
  *size = QSize(parts[0].trimmed().toInt(), parts[1].trimmed().toInt());
  return true;
}

}  // namespace

const char* ListRowTypeName(ListRowKind kind) {
  switch (kind) {
    case ListRowKind::LabelElement: return "ListLabelElementUI";
    case ListRowKind::TextElement: return "ListTextElementUI";
    case ListRowKind::ImageTextElement: return "ListImageTextElementUI";
    case ListRowKind::ImageTextNode: return "ListImageTextNodeUI";
  }
  return "";
}

// Returns a null string, not just an empty one, when nothing is stored for the column.
// SetColumnText relies on that difference.
QString ListRow::ColumnText(int column) const {
  if (!cells_ || column < 0 || column >= static_cast<int>(cells_->texts.size())) return {};
  return cells_->texts[column];
}

// The cell block is allocated on first use, so a row that has only a kind, a tag and check box
// bits costs no extra allocation. Read paths should test cells_ instead of calling this, or they
// would allocate a block for every row they look at.
ListRowCells& ListRow::EnsureCells() {
  if (!cells_) cells_ = std::make_unique<ListRowCells>();
  return *cells_;
}

CListHeaderUI::CListHeaderUI(CListUI* list) : QHeaderView(Qt::Horizontal, list), list_(list) {
  setSectionsClickable(true);
  setHighlightSections(false);
}

// The item's skin image is the background; when there is none, or it could not be drawn, the style
// draws its plain section instead. The caption is drawn separately afterwards so that it can hold
// markup, inset 4 pixels at the left and right.
void CListHeaderUI::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
  if (logicalIndex < 0 || logicalIndex >= list_->GetHeaderItemCount()) return;
  const ListHeaderItem& item = list_->HeaderItem(logicalIndex);
  if (item.image.isEmpty() || !DrawSkinImage(*painter, rect, item.image)) {
    QStyleOptionHeader option;
    initStyleOption(&option);
    option.rect = rect;
    option.section = logicalIndex;
    style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
  }
  DrawMarkup(painter, rect.adjusted(4, 0, -4, 0), ParseMarkup(item.text), font(), palette().color(QPalette::ButtonText),
             Qt::AlignLeft | Qt::AlignVCenter);
}

// Qt's own selection is switched off because the list keeps its selection in row flags and
// selection_. Mouse tracking is needed for the hot row and the link cursor, since without it move
// events come only while a button is held down.
CListUI::CListUI(QWidget* parent) : QTableView(parent) {
  model_ = new ListRowModel(this);
  headerView_ = new CListHeaderUI(this);
  setHorizontalHeader(headerView_);
  setModel(model_);
  setItemDelegate(new ListRowDelegate(this));
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  setWordWrap(false);
  setMouseTracking(true);
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  ApplyRowHeight();
  setFocusPolicy(Qt::StrongFocus);
  setTabKeyNavigation(false);  // Tab goes on to the window's next control, not the next cell
  connect(headerView_, &QHeaderView::sectionClicked, this, [this](int column) {
    ControlNotification n;
    n.type = QStringLiteral("headerclick");
    n.sender = this;
    // The sender is the list itself, but the name sent is that of the clicked header item, so a
    // receiver can tell columns apart by name as well as by the index in row and wParam.
    n.senderName = column >= 0 && column < GetHeaderItemCount() ? header_[column].name : QString();
    n.row = column;
    n.wParam = column;
    emit notified(n);
  });
}

CListUI::~CListUI() = default;

// Without a fixed height a row is the font height plus the top and bottom text padding plus 8: a
// font of 16 with paddings of 2 and 2 gives 28. Call it again whenever one of these inputs
// changes.
void CListUI::ApplyRowHeight() {
  const int height = fixedRowHeight_ > 0 ? fixedRowHeight_
                                         : fontMetrics().height() + info_.textPadding.top() + info_.textPadding.bottom() + 8;
  // The minimum is lowered first so that a height below the header's current minimum is allowed.
  // qMin means this call never raises it.
  verticalHeader()->setMinimumSectionSize(qMin(height, verticalHeader()->minimumSectionSize()));
  verticalHeader()->setDefaultSectionSize(height);
}

// Zero or a negative height returns to the height derived from font and padding.
void CListUI::SetFixedRowHeight(int height) {
  fixedRowHeight_ = qMax(0, height);
  ApplyRowHeight();
}

// ---- header ----

int CListUI::AddHeaderItem(const QString& name, const QString& text, int width) {
  const int column = GetHeaderItemCount();
  // The new column is the last one, and the item has to be stored between the begin and end calls
  // so that the model's announcement and header_ agree. The section can be resized only after the
  // end call, when the header view knows it. A width of 0 or less keeps the view's default width.
  model_->beginInsertColumns({}, column, column);
  ListHeaderItem item;
  item.name = name;
  item.text = text;
  item.width = width;
  header_.push_back(item);
  model_->endInsertColumns();
  if (width > 0) headerView_->resizeSection(column, width);
  ColumnsChanged();
  return column;
}

// Exact, case-sensitive match; with duplicate names the leftmost item wins, and -1 means none.
int CListUI::FindHeaderItem(const QString& name) const {
  for (int i = 0; i < GetHeaderItemCount(); ++i)
    if (header_[i].name == name) return i;
  return -1;
}

void CListUI::SetHeaderItemText(int column, const QString& text) {
  if (column < 0 || column >= GetHeaderItemCount()) return;
  header_[column].text = text;
  model_->HeaderChanged(column);
}

void CListUI::SetHeaderItemImage(int column, const QString& image) {
  if (column < 0 || column >= GetHeaderItemCount()) return;
  header_[column].image = image;
  headerView_->viewport()->update();
}

void CListUI::SetHeaderItemTag(int column, qintptr tag) {
  if (column >= 0 && column < GetHeaderItemCount()) header_[column].tag = tag;
}

void CListUI::SetHeaderItemUserData(int column, const QString& userData) {
  if (column >= 0 && column < GetHeaderItemCount()) header_[column].userData = userData;
}

// The flag in the item and the view's hidden column are set together, because IsColumnShown reads
// the flag while painting and layout follow the view.
void CListUI::SetHeaderItemVisible(int column, bool visible) {
  if (column < 0 || column >= GetHeaderItemCount()) return;
  header_[column].visible = visible;
  setColumnHidden(column, !visible);
}

bool CListUI::IsColumnShown(int column) const {
  return column >= 0 && column < GetHeaderItemCount() && header_[column].visible;
}

// The usable column count is capped at kMaxListColumns, and the setters for cell texts, images and
// check boxes reject columns at or beyond it. columnDefaults_ only grows here, so defaults given
// before their header item was added are kept.
void CListUI::ColumnsChanged() {
  info_.columnCount = qMin(GetHeaderItemCount(), kMaxListColumns);
  if (static_cast<int>(columnDefaults_.size()) < info_.columnCount) columnDefaults_.resize(info_.columnCount);
}

// ---- rows ----

int CListUI::AddChild(ListRowKind kind, quintptr tag) {
  const int index = GetChildCount();
  return InsertRowAt(index, kind, tag) ? index : -1;
}

// Returns the index of the first added row; the others follow in the order of tags. With 3 rows
// present and 2 tags, the model announces rows 3 to 4 and the result is 3. An empty span changes
// nothing and returns the current count.
int CListUI::AddRows(std::span<const quintptr> tags, ListRowKind kind, uint16_t checkBoxColumns) {
  const int first = GetChildCount();
  if (tags.empty()) return first;
  // Filling an empty list is told to the view as a reset: Qt's header then lays out the new rows
  // in one pass instead of inserting them, which costs half as much for a million rows.
  const bool reset = first == 0;
  if (reset) model_->beginResetModel();
  else model_->beginInsertRows({}, first, first + static_cast<int>(tags.size()) - 1);
  // Built in a vector of its own: the loop keeps its end in a register, not in the list.
  std::vector<ListRow> added;
  added.reserve(tags.size());
  for (quintptr tag : tags) {
    ListRow& row = added.emplace_back();
    row.kind_ = kind;
    row.tag_ = tag;
    row.checkBoxes_ = checkBoxColumns;
  }
  if (rows_.empty()) {
    rows_ = std::move(added);
  } else {
    rows_.reserve(rows_.size() + added.size());
    std::move(added.begin(), added.end(), std::back_inserter(rows_));
  }
  if (reset) model_->endResetModel();
  else model_->endInsertRows();
  return first;
}

bool CListUI::InsertChild(int index, ListRowKind kind, quintptr tag) {
  if (!InsertRowAt(index, kind, tag)) return false;
  UnSelectAllItems();
  return true;
}

// Inserts without clearing the selection; index may equal the row count, which appends. Returns
// false, with nothing changed, for an index outside 0 to the count.
bool CListUI::InsertRowAt(int index, ListRowKind kind, quintptr tag) {
  if (index < 0 || index > GetChildCount()) return false;
  model_->beginInsertRows({}, index, index);
  ListRow row;
  row.kind_ = kind;
  row.tag_ = tag;
  rows_.insert(rows_.begin() + index, std::move(row));
  // Stored indexes at or behind the new row move down by one so that they keep naming the same
  // rows: with rows 2 and 5 selected, an insert at 3 leaves 2 and 6. An expandedRow_ of -1 stays
  // as it is, because index is never negative here.
  for (int& entry : selection_)
    if (entry >= index) ++entry;
  if (expandedRow_ >= index) ++expandedRow_;
  model_->endInsertRows();
  if (index + 1 < GetChildCount()) OnRowsRenumbered(index);
  // The view hides rows by position while the flag travels with the row, so the two are matched
  // again after the insert has ended. With no hidden rows the pass over the whole list is skipped.
  if (hiddenRows_ > 0) ReapplyHiddenRows();
  return true;
}

// The target is the row's final index, counted after it has been taken out: moving 1 to 3 in A B C
// D gives A C D B. Both indexes must name existing rows.
bool CListUI::MoveChild(int from, int to) {
  if (!IsValidRow(from) || !IsValidRow(to)) return false;
  if (from != to) {
    model_->beginResetModel();
    ListRow row = std::move(rows_[from]);
    rows_.erase(rows_.begin() + from);
    rows_.insert(rows_.begin() + to, std::move(row));
    model_->endResetModel();
    OnRowsRenumbered(qMin(from, to));
    ReapplyHiddenRows();
  }
  UnSelectAllItems();
  return true;
}

bool CListUI::RemoveChildAt(int index) { return RemoveRowAt(index); }

bool CListUI::RemoveRowAt(int index) {
  if (!IsValidRow(index)) return false;
  model_->beginRemoveRows({}, index, index);
  // Read before the erase, because the row's own flag tells whether it was counted in hiddenRows_.
  if (!rows_[index].IsVisible()) --hiddenRows_;
  rows_.erase(rows_.begin() + index);
  // The set keeps naming the same rows: the removed one leaves, the ones behind move up.
  std::erase(selection_, index);
  // This has to follow the erase above. If the shift came first, the entry for index + 1 would
  // become index and be dropped as well. Example: with 1, 4 and 6 selected, removing 4 leaves 1
  // and 5.
  for (int& entry : selection_)
    if (entry > index) --entry;
  if (expandedRow_ == index) expandedRow_ = -1;
  else if (expandedRow_ > index) --expandedRow_;
  if (anchorRow_ >= GetChildCount()) anchorRow_ = -1;
  // The row under the mouse is unknown after rows have moved up; the next mouse move sets it
  // again.
  hotRow_ = -1;
  model_->endRemoveRows();
  if (index < GetChildCount()) OnRowsRenumbered(index);
  return true;
}

void CListUI::RemoveAllChildren() { RemoveAllRows(); }

void CListUI::RemoveAllRows() {
  model_->beginResetModel();
  rows_.clear();
  // Clearing a vector keeps its capacity, so shrink_to_fit is there to ask for the memory of a
  // large list to be given back.
  rows_.shrink_to_fit();
  selection_.clear();
  expandedRow_ = -1;
  hiddenRows_ = 0;
  hotRow_ = anchorRow_ = -1;
  model_->endResetModel();
}

// Does nothing here. It is called once the model change has ended, with the lowest index from
// which rows may have new numbers.
void CListUI::OnRowsRenumbered(int) {}

void CListUI::UpdateRow(int row) { model_->RowChanged(row); }

// With create false this never allocates and returns null when the row has no image entry for the
// column. With create true the entry is made as needed. The pointer leads into a vector, so it is
// good only until that row's images are resized or the row is removed.
ListColumnImages* CListUI::RowImages(int row, int column, bool create) {
  if (!IsValidRow(row) || column < 0 || column >= info_.columnCount) return nullptr;
  ListRow& r = rows_[row];
  if (!r.cells_ && !create) return nullptr;
  auto& images = r.EnsureCells().images;
  if (static_cast<int>(images.size()) <= column) {
    if (!create) return nullptr;
    images.resize(column + 1);
  }
  return &images[column];
}

void CListUI::SetColumnText(int row, int column, const QString& text, int32_t format) {
  if (!IsValidRow(row) || column < 0 || column >= info_.columnCount) return;
  ListRow& r = rows_[row];
  const QString old = r.ColumnText(column);
  // Qt compares a null and an empty string as equal. The extra test lets an explicit empty text be
  // stored over a missing one, while setting null on a column without text still allocates
  // nothing.
  if (old == text && (!old.isNull() || text.isNull())) return;  // an equal text keeps its format too
  ListRowCells& cells = r.EnsureCells();
  if (static_cast<int>(cells.texts.size()) <= column) {
    // texts and formats grow together; the columns in between get a null text and format -1, which
    // CellFormat reads as "use the list's format".
    cells.texts.resize(column + 1);
    cells.formats.resize(column + 1, -1);
  }
  cells.texts[column] = text;
  cells.formats[column] = format;
  UpdateRow(row);
}

// A negative stored format, or none at all, falls back to the list's text format with single line
// added. A format of 0 or more is used exactly as given, without that addition.
uint32_t CListUI::CellFormat(int row, int column) const {
  const ListRowCells* cells = IsValidRow(row) ? rows_[row].cells_.get() : nullptr;
  const int32_t format = cells && column >= 0 && column < static_cast<int>(cells->formats.size()) ? cells->formats[column] : -1;
  return format < 0 ? (info_.textFormat | kTextSingleLine) : static_cast<uint32_t>(format);
}

QString CListUI::GetColumnText(int row, int column) const { return ColumnTextForDrawing(row, column); }

// A text provider, once set, takes precedence over stored texts for every valid row. GetColumnText
// goes through here too, so callers read the same text that is drawn.
QString CListUI::ColumnTextForDrawing(int row, int column) const {
  if (!IsValidRow(row)) return {};
  if (provider_) return provider_->GetItemText(*this, rows_[row], row, column);
  return rows_[row].ColumnText(column);
}

const ListColumnImages* CListUI::FindRowImages(int row, int column) const {
  if (!IsValidRow(row) || !rows_[row].cells_ || column < 0) return nullptr;
  const auto& images = rows_[row].cells_->images;
  return column < static_cast<int>(images.size()) ? &images[column] : nullptr;
}

// The member pointer picks which of the column's images to set. A null image does not create
// storage, so clearing an image that was never set leaves the row without a cell block.
void CListUI::SetColumnImage(int row, int column, const QString& image, QString ListColumnImages::*which) {
  ListColumnImages* images = RowImages(row, column, !image.isNull());
  if (!images || images->*which == image) return;
  images->*which = image;
  UpdateRow(row);
}

QString CListUI::GetColumnImage(int row, int column, QString ListColumnImages::*which) const {
  const ListColumnImages* images = FindRowImages(row, column);
  return images ? images->*which : QString();
}

// The row's own image wins if it is not empty, then the column default, then a null string.
// Setting an empty image on a row therefore brings the column default back instead of hiding it.
QString CListUI::EffectiveColumnImage(int row, int column, QString ListColumnImages::*which) const {
  const ListRowCells* cells = IsValidRow(row) ? rows_[row].cells_.get() : nullptr;
  if (cells && column >= 0 && column < static_cast<int>(cells->images.size()) && !(cells->images[column].*which).isEmpty())
    return cells->images[column].*which;
  if (column >= 0 && column < static_cast<int>(columnDefaults_.size())) return columnDefaults_[column].*which;
  return {};
}

// Accepts a column that has no header item yet, as long as it is below kMaxListColumns, so
// defaults can be set before the columns are added.
void CListUI::SetColumnDefaultImages(int column, const ListColumnImages& images) {
  if (column < 0 || column >= kMaxListColumns) return;
  if (static_cast<int>(columnDefaults_.size()) <= column) columnDefaults_.resize(column + 1);
  columnDefaults_[column] = images;
  viewport()->update();
}

// One bit per column: column 3 is 0x0008. InMask is tested before the shift so that the bit fits
// the 16-bit mask. The checked bit is separate and is not changed here, so a box that is taken
// away and given back has its old state.
void CListUI::SetColumnCheckBox(int row, int column, bool has) {
  if (!IsValidRow(row) || !ListRow::InMask(column) || column >= info_.columnCount) return;
  const uint16_t bit = uint16_t(1u << column);
  rows_[row].checkBoxes_ = has ? (rows_[row].checkBoxes_ | bit) : (rows_[row].checkBoxes_ & ~bit);
}

// Changes only the bit, with neither repaint nor notification; the click and Space handlers call
// UpdateRow and Notify themselves.
void CListUI::SetColumnChecked(int row, int column, bool checked) {
  if (!IsValidRow(row) || !ListRow::InMask(column) || column >= info_.columnCount) return;
  const uint16_t bit = uint16_t(1u << column);
  rows_[row].checked_ = checked ? (rows_[row].checked_ | bit) : (rows_[row].checked_ & ~bit);
}

bool CListUI::HasColumnCheckBox(int row, int column) const {
  return IsValidRow(row) && rows_[row].HasColumnCheckBox(column);
}

bool CListUI::IsColumnChecked(int row, int column) const {
  return IsValidRow(row) && rows_[row].IsColumnChecked(column);
}

void CListUI::SetRowTag(int row, quintptr tag) {
  if (IsValidRow(row)) rows_[row].tag_ = tag;
}

// An invalid row gives 0, which a caller cannot tell from a row whose tag is 0.
quintptr CListUI::GetRowTag(int row) const { return IsValidRow(row) ? rows_[row].tag_ : 0; }

void CListUI::SetRowName(int row, const QString& name) {
  if (IsValidRow(row)) rows_[row].EnsureCells().name = name;
}

QString CListUI::GetRowName(int row) const {
  return IsValidRow(row) && rows_[row].cells_ ? rows_[row].cells_->name : QString();
}

void CListUI::SetRowUserData(int row, const QString& data) {
  if (IsValidRow(row)) rows_[row].EnsureCells().userData = data;
}

QString CListUI::GetRowUserData(int row) const {
  return IsValidRow(row) && rows_[row].cells_ ? rows_[row].cells_->userData : QString();
}

void* CListUI::RowNode(int row) const {
  return IsValidRow(row) && rows_[row].cells_ ? rows_[row].cells_->node : nullptr;
}

void CListUI::SetRowNode(int row, void* node) {
  if (IsValidRow(row)) rows_[row].EnsureCells().node = node;
}

void CListUI::SetRowEnabled(int row, bool enabled) {
  if (!IsValidRow(row)) return;
  rows_[row].flags_ = enabled ? (rows_[row].flags_ & ~ListRow::kDisabled) : (rows_[row].flags_ | ListRow::kDisabled);
  UpdateRow(row);
}

// hiddenRows_ counts rows hidden in the view, so it moves by one only on a real change; hiding a
// hidden row again must not count twice. InsertRowAt and SortItems rely on a zero count to skip
// their full pass.
void CListUI::ApplyRowHidden(int row) {
  const bool wasHidden = isRowHidden(row);
  const bool hidden = !rows_[row].IsVisible();
  if (wasHidden == hidden) return;
  hiddenRows_ += hidden ? 1 : -1;
  setRowHidden(row, hidden);
}

// Counts from scratch instead of adjusting, because after a move or sort the view's state for a
// position may belong to another row. setRowHidden is called only where the view differs from the
// row's flag.
void CListUI::ReapplyHiddenRows() {
  hiddenRows_ = 0;
  for (int i = 0; i < GetChildCount(); ++i) {
    const bool hidden = !rows_[i].IsVisible();
    hiddenRows_ += hidden;
    if (isRowHidden(i) != hidden) setRowHidden(i, hidden);
  }
}

void CListUI::SetRowVisible(int row, bool visible) {
  if (!IsValidRow(row)) return;
  rows_[row].flags_ = visible ? (rows_[row].flags_ & ~ListRow::kHidden) : (rows_[row].flags_ | ListRow::kHidden);
  ApplyRowHidden(row);
}

// Uses a bit of its own beside the one of SetRowVisible, so that clearing one reason for hiding
// leaves the other in force.
void CListUI::SetRowInternVisible(int row, bool visible) {
  if (!IsValidRow(row)) return;
  rows_[row].flags_ = visible ? (rows_[row].flags_ & ~ListRow::kHiddenByParent)
                              : (rows_[row].flags_ | ListRow::kHiddenByParent);
  ApplyRowHidden(row);
}

bool CListUI::IsRowVisible(int row) const { return IsValidRow(row) && rows_[row].IsVisible(); }
bool CListUI::IsRowSelected(int row) const { return IsValidRow(row) && rows_[row].IsSelected(); }
ListRowKind CListUI::GetRowKind(int row) const {
  return IsValidRow(row) ? rows_[row].kind_ : ListRowKind::ImageTextElement;
}
QString CListUI::GetRowTypeName(int row) const {
  return IsValidRow(row) ? QString::fromLatin1(ListRowTypeName(rows_[row].kind_)) : QString();
}

// Works in viewport coordinates, so the result is out of date after scrolling or resizing. An
// invalid row or column starts from an empty cell, which contains no point.
ListCellGeometry CListUI::GetCellGeometry(int row, int column) const {
  KitRect cell;
  if (IsValidRow(row) && column >= 0 && column < GetHeaderItemCount()) {
    cell.left = columnViewportPosition(column);
    cell.right = cell.left + columnWidth(column);
    cell.top = rowViewportPosition(row);
    cell.bottom = cell.top + rowHeight(row);
  }
  const ListRow* r = IsValidRow(row) ? &rows_[row] : nullptr;
  const bool imageRow = r && (r->kind_ == ListRowKind::ImageTextElement || r->kind_ == ListRowKind::ImageTextNode);
  const bool hasCheck = imageRow && r->HasColumnCheckBox(column);
  // A selected icon alone is enough to reserve the icon's place, so the text does not shift
  // sideways when the row becomes selected.
  const bool hasIcon = imageRow && (!EffectiveColumnImage(row, column, &ListColumnImages::icon).isEmpty() ||
                                    !EffectiveColumnImage(row, column, &ListColumnImages::selectedIcon).isEmpty());
  return ComputeCellGeometry(cell, info_.textPadding, hasCheck, info_.checkImageSize, hasIcon, info_.iconImageSize);
}

// On a hit flags becomes 2, plus 4 if the point is on the column's check box, so 6 there. On a
// miss the result is -1 and flags is left untouched. rows_[row] is read only after a cell
// contained the point, which an invalid row's empty cell cannot do.
int CListUI::HitTestColumn(int row, QPoint point, int* flags) const {
  for (int column = 0; column < GetHeaderItemCount(); ++column) {
    const ListCellGeometry g = GetCellGeometry(row, column);
    if (!g.cell.Contains(point)) continue;
    if (flags) {
      *flags = 2;
      if (rows_[row].HasColumnCheckBox(column) && g.check.Contains(point)) *flags |= 4;
    }
    return column;
  }
  return -1;
}

// Returns the link's number within the row, counted on across columns: if column 0 has two links,
// the first link of column 1 is number 2. Only the first eight can be hit. Disabled rows give -1,
// and so do rows other than labels while showHtml is off.
int CListUI::HitTestLink(int row, QPoint point) const {
  constexpr int kMaxLinks = 8;
  if (!IsValidRow(row) || !rows_[row].IsEnabled()) return -1;
  const bool label = rows_[row].kind_ == ListRowKind::LabelElement;
  if (!info_.showHtml && !label) return -1;
  const bool imageRow = rows_[row].kind_ == ListRowKind::ImageTextElement || rows_[row].kind_ == ListRowKind::ImageTextNode;
  int links = 0;
  for (int column = 0; column < GetHeaderItemCount() && links < kMaxLinks; ++column) {
    if (imageRow && !IsColumnShown(column)) continue;
    const ListCellGeometry g = GetCellGeometry(row, column);
    const uint32_t format = CellFormat(row, column);
    // Called with a null painter for the link rectangles in the returned layout. Text, font,
    // rectangle and alignment have to match what is painted, or the clickable places would drift
    // away from the visible links.
    const MarkupLayout layout = DrawMarkup(nullptr, (imageRow ? g.text : g.textCell).ToQRect(),
                                           ParseMarkup(ColumnTextForDrawing(row, column)), font(), QColor(),
                                           AlignmentOfFormat(format));
    for (const QRect& r : layout.linkRects) {
      if (links >= kMaxLinks) break;
      if (r.contains(point)) return links;
      ++links;
    }
  }
  return -1;
}

// ---- selection ----

bool CListUI::IsSelectable(int index) const {
  return IsValidRow(index) && rows_[index].IsVisible() && rows_[index].IsEnabled();
}

// The row's own flag, as its Select would set it: false for a disabled row. Repainting is the
// caller's, once for a whole range.
bool CListUI::SelectRowFlag(int index, bool selected) {
  // The index is not checked, and selection_ is not touched: callers test the row first and add or
  // remove the index themselves, so that flag and set stay in step.
  ListRow& r = rows_[index];
  if (!r.IsEnabled()) return false;
  r.flags_ = selected ? (r.flags_ | ListRow::kSelected) : (r.flags_ & ~ListRow::kSelected);
  return true;
}

void CListUI::Notify(const QString& type, int row, qintptr wParam, qintptr lParam) {
  ControlNotification n;
  n.type = type;
  n.sender = this;
  n.senderName = objectName();
  n.row = row;
  n.wParam = wParam;
  n.lParam = lParam;
  emit notified(n);
}

// First in the order of selecting, not the topmost row; GetMinSelectedIndex gives that.
int CListUI::GetFirstSelItem() const { return selection_.empty() ? -1 : selection_.front(); }

// A negative index clears the selection and returns false, whereas a hidden, disabled or
// out-of-range row returns false and leaves the selection alone. The row also becomes the anchor
// for a later Shift click. The notification goes out last, so receivers find the new selection in
// place; it is sent even if the row was already selected.
bool CListUI::SelectSingleItem(int index, bool takeFocus) {
  if (index < 0) {
    UnSelectAllItems();
    return false;
  }
  if (!IsSelectable(index)) return false;
  UnSelectAllItems();
  if (!SelectRowFlag(index, true)) return false;
  UpdateRow(index);
  selection_.push_back(index);
  anchorRow_ = index;
  scrollTo(model_->index(index, 0));
  if (takeFocus) setFocus();
  Notify(QStringLiteral("itemselect"), index, index, 0);
  return true;
}

// Adds to the selection, or replaces it in single-select mode. An already selected row returns
// false without a notification. The anchor is not set here; ApplyClickRules does that after a Ctrl
// click.
bool CListUI::SelectMultiItem(int index, bool takeFocus) {
  if (singleSelect_) return SelectSingleItem(index, takeFocus);
  if (!IsSelectable(index) || IsRowSelected(index)) return false;
  if (!SelectRowFlag(index, true)) return false;
  UpdateRow(index);
  selection_.push_back(index);
  scrollTo(model_->index(index, 0));
  if (takeFocus) setFocus();
  Notify(QStringLiteral("itemselect"), index, index, 0);
  return true;
}

bool CListUI::UnSelectItem(int index) {
  if (!IsSelectable(index) || !IsRowSelected(index)) return false;
  if (!SelectRowFlag(index, false)) return false;
  UpdateRow(index);
  std::erase(selection_, index);
  return true;
}

void CListUI::SelectAllItems() {
  UnSelectAllItems();
  for (int i = 0; i < GetChildCount(); ++i)
    if (IsSelectable(i) && SelectRowFlag(i, true)) selection_.push_back(i);
  viewport()->update();
}

// Both ends are included and either may be the larger. Rows join the set in walking order, so from
// 5 to 3 adds 5, 4, 3. Hidden, disabled and already selected rows are passed over. No notification
// is sent; the Shift click sends a single one for the whole range.
void CListUI::SelectRange(int from, int to) {
  if (singleSelect_) {
    SelectSingleItem(to);
    return;
  }
  const int step = from <= to ? 1 : -1;
  for (int i = from; IsValidRow(i); i += step) {
    if (IsSelectable(i) && !rows_[i].IsSelected() && SelectRowFlag(i, true)) selection_.push_back(i);
    if (i == to) break;
  }
  viewport()->update();
}

void CListUI::UnSelectAllItems() {
  // Every row of the set loses its flag, hidden or disabled ones too, so that no row shows as
  // selected once it is shown again.
  for (int index : selection_)
    if (IsValidRow(index)) rows_[index].flags_ &= ~ListRow::kSelected;
  // One selected row needs only its own repaint; for more, a single repaint of the viewport
  // replaces one call per row.
  if (selection_.size() == 1 && IsValidRow(selection_.front())) UpdateRow(selection_.front());
  else if (!selection_.empty()) viewport()->update();
  selection_.clear();
}

// Walks the set in the order of selecting: for 4, 1, 7 a start of -1 gives 4, then 4 gives 1, 1
// gives 7, and 7 gives -1. An index that is not in the set also ends the walk. Unselecting rows
// during the walk breaks it, as the next step looks up the previous index.
int CListUI::GetNextSelItem(int index) const {
  if (selection_.empty()) return -1;
  if (index < 0) return selection_.front();
  const auto it = std::find(selection_.begin(), selection_.end(), index);
  if (it == selection_.end() || it + 1 == selection_.end()) return -1;
  return *(it + 1);
}

int CListUI::GetMinSelectedIndex() const {
  return selection_.empty() ? -1 : *std::min_element(selection_.begin(), selection_.end());
}

int CListUI::GetMaxSelectedIndex() const {
  return selection_.empty() ? -1 : *std::max_element(selection_.begin(), selection_.end());
}

void CListUI::SetSingleSelect(bool single) {
  singleSelect_ = single;
  UnSelectAllItems();
}

bool CListUI::ExpandRow(int index, bool expand) {
  // Unless several rows may be expanded, the earlier one is collapsed first, even when the call
  // then fails because the new row cannot be selected.
  if (!info_.multiExpanding && expandedRow_ >= 0 && IsValidRow(expandedRow_)) {
    rows_[expandedRow_].flags_ &= ~ListRow::kExpanded;
    expandedRow_ = -1;
  }
  if (!expand || !IsSelectable(index)) return false;
  rows_[index].flags_ |= ListRow::kExpanded;
  expandedRow_ = index;
  return true;
}

// ---- sorting ----

int CListUI::SortItems(ListItemCompareFunc compare, void* context) {
  if (!compare) return 0;
  // cmp(a, b) < 0 is a strict weak order for any consistent three-way comparison, and the
  // stable sort keeps rows that compare equal in their order. The rows are sorted in place:
  // each comparison finds the caller's tag inside the row it compares.
  model_->beginResetModel();
  std::stable_sort(rows_.begin(), rows_.end(),
                   [&](const ListRow& a, const ListRow& b) { return compare(a, b, context) < 0; });
  // Selection, expansion, hot row and anchor are dropped because their indexes would now name
  // other rows. The hidden flags stay with their rows, which is why the view's hidden positions
  // are matched again after the reset.
  for (ListRow& row : rows_) row.flags_ &= ~(ListRow::kSelected | ListRow::kExpanded);
  selection_.clear();
  expandedRow_ = hotRow_ = anchorRow_ = -1;
  model_->endResetModel();
  OnRowsRenumbered(0);
  if (hiddenRows_ > 0) ReapplyHiddenRows();
  return 1;
}

void CListUI::SetTextProvider(IListTextProvider* provider) {
  provider_ = provider;
  viewport()->update();
}

// ---- attributes ----

bool CListUI::ApplyAttribute(const QString& name, const QString& value) {
  if (name == QLatin1String("header")) horizontalHeader()->setVisible(value != QLatin1String("hidden"));
  else if (name == QLatin1String("scrollselect")) scrollSelect_ = ParseBool(value);
  else if (name == QLatin1String("multiexpanding")) info_.multiExpanding = ParseBool(value);
  else if (name == QLatin1String("multipleitem")) singleSelect_ = !ParseBool(value);
  else if (name == QLatin1String("showvline")) info_.showVLine = ParseBool(value);
  else if (name == QLatin1String("showhline")) info_.showHLine = ParseBool(value);
  else if (name == QLatin1String("itemfont")) info_.font = value.toInt();
  else if (name == QLatin1String("itemalign")) {
    // Left has no bit of its own; it is the absence of centre and right. The tests run in turn, so
    // if a value holds several words the last match wins.
    if (value.contains(QLatin1String("left"))) info_.textFormat &= ~(kTextCenter | kTextRight);
    if (value.contains(QLatin1String("center"))) info_.textFormat = (info_.textFormat | kTextCenter) & ~kTextRight;
    if (value.contains(QLatin1String("right"))) info_.textFormat = (info_.textFormat | kTextRight) & ~kTextCenter;
  } else if (name == QLatin1String("itemendellipsis")) {
    info_.textFormat = ParseBool(value) ? (info_.textFormat | kTextEndEllipsis) : (info_.textFormat & ~kTextEndEllipsis);
  } else if (name == QLatin1String("itemtextpadding")) {
    const QStringList p = value.split(',');
    // The order is left, top, right, bottom, and a list without exactly four numbers keeps the old
    // padding. The row height depends on top and bottom, hence the call that follows.
    if (p.size() == 4) info_.textPadding = QMargins(p[0].toInt(), p[1].toInt(), p[2].toInt(), p[3].toInt());
    ApplyRowHeight();
  } else if (name == QLatin1String("itemcheckimgsize")) ParseSize(value, &info_.checkImageSize);
  else if (name == QLatin1String("itemiconimgsize")) ParseSize(value, &info_.iconImageSize);
  else if (name == QLatin1String("itemtextcolor")) info_.textColor = ParseColor(value);
  else if (name == QLatin1String("itembkcolor")) info_.bkColor = ParseColor(value);
  else if (name == QLatin1String("itemselectedtextcolor")) info_.selectedTextColor = ParseColor(value);
  else if (name == QLatin1String("itemselectedbkcolor")) info_.selectedBkColor = ParseColor(value);
  else if (name == QLatin1String("itemhottextcolor")) info_.hotTextColor = ParseColor(value);
  else if (name == QLatin1String("itemhotbkcolor")) info_.hotBkColor = ParseColor(value);
  else if (name == QLatin1String("itemdisabledtextcolor")) info_.disabledTextColor = ParseColor(value);
  else if (name == QLatin1String("itemdisabledbkcolor")) info_.disabledBkColor = ParseColor(value);
  else if (name == QLatin1String("itemlinecolor")) info_.lineColor = ParseColor(value);
  else if (name == QLatin1String("itembkimage")) info_.bkImage = value;
  else if (name == QLatin1String("itemselectedimage")) info_.selectedImage = value;
  else if (name == QLatin1String("itemhotimage")) info_.hotImage = value;
  else if (name == QLatin1String("itemdisabledimage")) info_.disabledImage = value;
  else if (name == QLatin1String("itemaltbk")) info_.alternateBk = ParseBool(value);
  else if (name == QLatin1String("itemshowhtml")) info_.showHtml = ParseBool(value);
  else return false;
  viewport()->update();
  return true;
}

bool CListUI::event(QEvent* e) {
  // Skin attributes arrive from the layout loader as dynamic properties.
  if (e->type() == QEvent::DynamicPropertyChange) {
    // The event carries only the property's name, so the value is read back from the object.
    const QByteArray name = static_cast<QDynamicPropertyChangeEvent*>(e)->propertyName();
    ApplyAttribute(QString::fromLatin1(name), property(name.constData()).toString());
  }
  return QTableView::event(e);
}

// ---- input ----

void CListUI::ApplyClickRules(int row, bool ctrl, bool shift, bool rightButton) {
  const bool selected = IsRowSelected(row);
  if (singleSelect_) {
    if (!selected) SelectSingleItem(row);
    return;
  }
  if (shift && !rightButton && anchorRow_ >= 0) {
    const int anchor = anchorRow_;
    if (!ctrl) UnSelectAllItems();
    SelectRange(anchor, row);
    anchorRow_ = anchor;
    Notify(QStringLiteral("itemselect"), row, row, 0);
    return;
  }
  if (ctrl) {
    if (!selected) {
      if (SelectMultiItem(row)) anchorRow_ = row;
    } else if (!rightButton) {
      UnSelectItem(row);
    }
    return;
  }
  // A plain click on the only selected row does nothing, so itemselect is not sent again. With
  // several selected, a left click reduces the set to this row.
  if (selected && GetSelectItemCount() == 1) return;
  if (selected && rightButton) return;
  SelectSingleItem(row);
}

// A left click on a check box toggles it and returns early, so it neither sends itemclick nor
// changes the selection. Otherwise itemclick is sent before the click rules run, so its receiver
// still sees the old selection.
void CListUI::mousePressEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const int row = rowAt(pos.y());
  if (!IsValidRow(row)) return;
  const ListRow& r = rows_[row];
  const bool imageRow = r.kind_ == ListRowKind::ImageTextElement || r.kind_ == ListRowKind::ImageTextNode;
  if (e->button() == Qt::LeftButton) setFocus();
  if (imageRow && e->button() == Qt::LeftButton && r.IsEnabled()) {
    int flags = 0;
    const int column = HitTestColumn(row, pos, &flags);
    if (column >= 0 && (flags & 4)) {
      SetColumnChecked(row, column, !IsColumnChecked(row, column));
      UpdateRow(row);
      Notify(QStringLiteral("list_check_click"), row, row, column);
      return;
    }
  }
  if (!r.IsEnabled() || (e->button() != Qt::LeftButton && e->button() != Qt::RightButton)) return;
  Notify(QStringLiteral("itemclick"), row);
  ApplyClickRules(row, e->modifiers() & Qt::ControlModifier, e->modifiers() & Qt::ShiftModifier,
                  e->button() == Qt::RightButton);
}

void CListUI::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  const QPoint pos = e->position().toPoint();
  const int row = rowAt(pos.y());
  // No row check is needed before this, as HitTestLink gives -1 for an invalid or disabled row.
  const int link = HitTestLink(row, pos);
  if (link >= 0) Notify(QStringLiteral("link"), row, link, 0);
}

void CListUI::mouseDoubleClickEvent(QMouseEvent* e) {
  const QPoint pos = e->position().toPoint();
  const int row = rowAt(pos.y());
  if (!IsValidRow(row) || !rows_[row].IsEnabled()) return;
  const ListRow& r = rows_[row];
  if (r.kind_ != ListRowKind::ImageTextElement && r.kind_ != ListRowKind::ImageTextNode) return;
  UpdateRow(row);
  Notify(QStringLiteral("list_item_dbclick"), row, row, HitTestColumn(row, pos, nullptr));
}

void CListUI::mouseMoveEvent(QMouseEvent* e) {
  const int row = rowAt(e->position().toPoint().y());
  // Done before the early return below, because the pointer can move on or off a link without
  // leaving the row.
  if (HitTestLink(row, e->position().toPoint()) >= 0) viewport()->setCursor(Qt::PointingHandCursor);
  else viewport()->unsetCursor();
  if (row == hotRow_) return;
  const int old = hotRow_;
  hotRow_ = row;
  if (IsValidRow(old)) UpdateRow(old);
  if (IsValidRow(row)) UpdateRow(row);
}

void CListUI::leaveEvent(QEvent* e) {
  const int old = hotRow_;
  hotRow_ = -1;
  if (IsValidRow(old)) UpdateRow(old);
  QTableView::leaveEvent(e);
}

// Looks at from itself first, then steps by 1 or -1. A start outside the list, such as -1 above
// row 0, gives -1 at once.
int CListUI::NearestSelectable(int from, int step) const {
  for (int i = from; IsValidRow(i); i += step)
    if (IsSelectable(i)) return i;
  return -1;
}

// Up and Down skip hidden and disabled rows; at the end of the list the row at the end is
// selected again.
void CListUI::SelectByArrow(int target, int step, int fallback) {
  int row = NearestSelectable(target, step);
  if (row < 0) row = fallback;
  UnSelectAllItems();
  SelectSingleItem(row, true);
}

// The first row in selection order that has a box decides the new state, and the others follow it.
// Example: with 2 checked, 5 unchecked and 7 checked, selected in that order, all end unchecked
// and only 2 and 7 are changed and notified. Returns false if no selected row has a usable box, so
// that Space goes on to the base view.
bool CListUI::ToggleSelectedChecks() {
  const auto boxOf = [this](int row) {
    const ListRow& r = rows_[row];
    const bool imageRow = r.kind_ == ListRowKind::ImageTextElement || r.kind_ == ListRowKind::ImageTextNode;
    if (!imageRow || !r.IsEnabled()) return -1;
    // A row may have several boxes; the one in the lowest column stands for the row.
    for (int column = 0; column < qMin(info_.columnCount, kMaxCheckBoxColumns); ++column)
      if (r.HasColumnCheckBox(column)) return column;
    return -1;
  };
  const std::vector<int> rows = selection_;  // a receiver of the notification may change it
  int first = -1;
  for (int row : rows)
    if (IsValidRow(row) && boxOf(row) >= 0) {
      first = row;
      break;
    }
  if (first < 0) return false;
  const bool checked = !IsColumnChecked(first, boxOf(first));
  for (int row : rows) {
    // Checked again on each pass, since a receiver of the previous notification may have removed
    // rows.
    if (!IsValidRow(row)) continue;
    const int column = boxOf(row);
    if (column < 0 || IsColumnChecked(row, column) == checked) continue;
    SetColumnChecked(row, column, checked);
    UpdateRow(row);
    Notify(QStringLiteral("list_check_click"), row, row, column);
  }
  return true;
}

void CListUI::keyPressEvent(QKeyEvent* e) {
  const int count = GetChildCount();
  switch (e->key()) {
    case Qt::Key_Space:
      if (e->modifiers() == Qt::NoModifier && ToggleSelectedChecks()) return;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Return and Enter are taken here without any action, so the base view does not see them.
      return;
    case Qt::Key_PageUp:
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
      return;
    case Qt::Key_PageDown:
      verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
      return;
    case Qt::Key_Home:
      // If no row can be selected the index is -1, and SelectSingleItem then clears the selection.
      if (count > 0) SelectSingleItem(NearestSelectable(0, 1), true);
      return;
    case Qt::Key_End:
      if (count > 0) SelectSingleItem(NearestSelectable(count - 1, -1), true);
      return;
    case Qt::Key_Up: {
      if (selection_.empty()) return;
      const int m = GetMinSelectedIndex();
      // Up starts from the topmost selected row: with 3 and 5 selected it tries 2, then 1, then 0.
      // If all of those are hidden or disabled, row 3 is selected alone.
      SelectByArrow(qMax(m - 1, 0), -1, m);
      return;
    }
    case Qt::Key_Down: {
      // On an empty set Down starts at the first row (the largest index is then -1).
      const int m = GetMaxSelectedIndex();
      if (count == 0) return;
      // Down starts below the lowest selected row: with 3 and 5 selected it tries 6 onwards. On
      // the last row the clamp makes the target that row itself.
      SelectByArrow(qMin(m + 1, count - 1), 1, m >= 0 ? m : -1);
      return;
    }
    case Qt::Key_A:
      if (e->modifiers() & Qt::ControlModifier) {
        if (!singleSelect_) SelectAllItems();
        return;
      }
      break;
    default:
      break;
  }
  QTableView::keyPressEvent(e);
}

void CListUI::wheelEvent(QWheelEvent* e) {
  // In this mode the wheel moves the selection by one selectable row instead of scrolling freely.
  // At either end the target is -1: nothing changes, but the event is still not passed on.
  if (scrollSelect_ && singleSelect_ && !selection_.empty()) {
    const int first = GetFirstSelItem();
    const int target = e->angleDelta().y() > 0 ? NearestSelectable(first - 1, -1) : NearestSelectable(first + 1, 1);
    if (target >= 0) SelectSingleItem(target, true);
    return;
  }
  QTableView::wheelEvent(e);
}
