#include "ui/results_page/results_page.h"

#include "ui/controls/column_stretch.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <algorithm>
#include <QTextEdit>
#include <QLabel>
#include <QWidget>

#include "platform/desktop_user_home.h"
#include "services/text_format.h"
#include "ui/base/language_texts.h"
#include "ui/base/message_box.h"
#include "ui/controls/column_stretch.h"
#include "ui/controls/file_tree.h"
#include "ui/controls/inline_markup.h"
#include "ui/controls/list_control.h"
#include "ui/controls/pagination.h"
#include "ui/recover/recover_process_wnd.h"
#include "ui/recover/folder_chooser.h"
#include "ui/recover/recover_target.h"
#include "ui/recover/search_process_wnd.h"
#include "ui/results_page/file_type_page.h"
#include "ui/sources/source_items.h"

namespace {

constexpr int kCheckColumn = static_cast<int>(FileListColumn::kCheck);
constexpr uint32_t kNameFormat = kTextEndEllipsis | kTextSingleLine | kTextVCenter;
constexpr const char kCheckedMark[] = "{i checked.png 1 0}";
constexpr const char kUncheckedMark[] = "{i unchecked.png 1 0}";

struct HeaderColumn {
  FileListColumn column;
  int width;
  const char* fallback;  // the text when the language file has none
};
constexpr std::array<HeaderColumn, kFileListColumnCount> kHeader = {{
    {FileListColumn::kCheck, 24, ""},
    {FileListColumn::kName, 180, "Name"},
    {FileListColumn::kSize, 80, "Size"},
    {FileListColumn::kModified, 152, "Modified"},  // fitted to their texts once the fonts are known
    {FileListColumn::kCreated, 152, "Created"},
    {FileListColumn::kPath, 72, "Path"},
    {FileListColumn::kType, 80, "Type"},
}};

// The names' least width at the window's own size, and the most the type column takes for an
// unusual extension from a disk (cut then, whole on hover).
constexpr int kNameColumnLeast = 80;
constexpr int kTypeColumnMost = 100;

// Child nodes carry their group index + 1 as tag; category nodes carry 0.
quintptr GroupTag(uint32_t group) { return static_cast<quintptr>(group) + 1; }
std::optional<uint32_t> GroupOfNode(const CTreeNodeUI* node) {
  if (node == nullptr || node->GetTag() == 0) return std::nullopt;
  return static_cast<uint32_t>(node->GetTag() - 1);
}

// The group's icon as the type page shows it (its category's when the skin lacks the type's).
QString GroupIconFile(const TypeTreeGroupNode& group) {
  return group.option.IsValid() ? FileTypeIconFile(OptionOf(group.option)) : QStringLiteral("FileIcon/default.png");
}

template <class T>
T* FindUnder(QWidget* first, QWidget* second, const char* name) {
  const QString n = QString::fromLatin1(name);
  T* found = first ? first->findChild<T*>(n) : nullptr;
  return found || !second ? found : second->findChild<T*>(n);
}

}  // namespace

// The cells of the list's rows, read from the results when a row is drawn: a row holds only
// its record index.
class CResultsPage::RowTexts : public IListTextProvider {
 public:
  explicit RowTexts(const CFoundFileResults* results) : results_(results) {}
  QString GetItemText(const CListUI&, const ListRow& row, int, int column) const override {
    if (column <= kCheckColumn || column >= static_cast<int>(kFileListColumnCount)) return {};
    const auto index = static_cast<uint32_t>(row.Tag());
    if (index >= results_->FoundFiles().size()) return {};
    return QString::fromStdString(FileRowText(results_->Record(index), static_cast<FileListColumn>(column)));
  }

 private:
  const CFoundFileResults* results_;
};

CResultsPage::CResultsPage(QWidget* pageRoot, QWidget* window, CFoundFileResults* results,
                           SourceItems* sources, QObject* parent)
    : QObject(parent), results_(results), sources_(sources), window_(window ? window : pageRoot) {
  tree_ = FindUnder<CFileTreeUI>(pageRoot, window, "TypeTree");
  list_ = FindUnder<CListUI>(pageRoot, window, "FileList");
  pages_ = FindUnder<CPaginationUI>(pageRoot, window, "FilePages");
  summary_ = FindUnder<QLabel>(pageRoot, window, "SelectedFileInfo");
  capNotice_ = FindUnder<QLabel>(pageRoot, window, "CapNotice");
  recoverButton_ = FindUnder<QAbstractButton>(pageRoot, window, "BtnRecover");
  preview_ = FindUnder<QTextEdit>(pageRoot, window, "PreviewEdit");
  rowTexts_ = std::make_unique<RowTexts>(results_);
  findScannedSource = [this](const std::string& folder) -> const SourceItem* {
    return sources_ ? ScannedSourceHoldingFolder(folder, *sources_) : nullptr;
  };
  if (list_) {
    MakeHeader();
    list_->SetTextProvider(rowTexts_.get());
    list_->SetSingleSelect(true);
    list_->SetColumnDefaultImages(kCheckColumn, {{}, {}, QStringLiteral("unchecked.png"), QStringLiteral("checked.png")});
    connect(list_, &CListUI::notified, this, &CResultsPage::OnListNotified);
  }
  if (tree_) {
    GrowWithTheWindow(tree_);
    MakeCategoryNodes();
    connect(tree_, &CFileTreeUI::notified, this, &CResultsPage::OnTreeNotified);
  }
  if (pages_) {
    connect(pages_, &CPaginationUI::notified, this, [this](const ControlNotification& n) {
      if (n.type == QLatin1String("updatepage")) ShowPage(static_cast<size_t>(std::max(pages_->GetCurrentPage(), 1) - 1));
    });
  }
  // The notes sit under the list's pages, in the list's own column.
  QWidget* under = pages_ ? static_cast<QWidget*>(pages_) : list_;
  if (QWidget* host = under ? under->parentWidget() : nullptr) {
    QBoxLayout* column = nullptr;
    for (QBoxLayout* box : host->findChildren<QBoxLayout*>())
      if (box->indexOf(under) >= 0) column = box;
    if (column) {
      notes_ = new QLabel(host);
      notes_->setObjectName(QStringLiteral("ListNotes"));
      notes_->setTextFormat(Qt::PlainText);
      notes_->setWordWrap(true);
      notes_->setVisible(false);
      column->insertWidget(column->indexOf(under) + 1, notes_);
    }
  }
  if (recoverButton_)
    recoverClick_ = connect(recoverButton_, &QAbstractButton::clicked, this, [this] { RecoverCheckedFiles(); });
  ApplyTexts();
}

CResultsPage::~CResultsPage() {
  if (list_) list_->SetTextProvider(nullptr);
}

std::string CResultsPage::Message(std::string_view key) const { return GetLanguageText("Messages", key); }

void CResultsPage::MakeHeader() {
  std::vector<int> widths;
  for (const HeaderColumn& h : kHeader) {
    list_->AddHeaderItem(QString::fromLatin1(FileListHeaderName(h.column)), QString(), h.width);
    widths.push_back(h.width);
  }
  // A wider window gives the names its room: the path column reads the same on every row.
  columnStretch_ = new CColumnStretch(list_, widths, {static_cast<int>(FileListColumn::kName)});
  UpdateHeaderTexts();
}

// At the window's own size every column shows the texts of the rows shown whole (a size such
// as "1023 Bytes", a whole date and time, the path's "----", the types), each at least as wide
// as its header with its sort arrow (the language file decides the header's text); the names
// take what is left, a wider window gives them more, and below their least the list scrolls.
void CResultsPage::FitColumnsToTexts() {
  if (!columnStretch_ || list_->GetHeaderItemCount() < static_cast<int>(kFileListColumnCount)) return;
  list_->ensurePolished();  // the skin's fonts
  list_->GetListHeader()->ensurePolished();
  const QFontMetrics cells = list_->fontMetrics();
  constexpr int kPadding = 8 + 2;  // the text padding of header and cells, and a pixel each side
  std::array<int, kFileListColumnCount> widths{};
  for (const HeaderColumn& h : kHeader) {
    const int c = static_cast<int>(h.column);
    widths[static_cast<size_t>(c)] =
        DrawMarkup(nullptr, QRect(0, 0, 4096, 64), ParseMarkup(list_->HeaderItem(c).text), list_->GetListHeader()->font(),
                   QColor(), Qt::AlignLeft | Qt::AlignVCenter)
            .width;
  }
  auto widen = [&](FileListColumn column, const QString& text) {
    int& width = widths[static_cast<size_t>(column)];
    width = std::max(width, cells.horizontalAdvance(text));
  };
  widen(FileListColumn::kPath, QString::fromLatin1(kNoTimeText));
  for (int row = 0; row < list_->GetChildCount(); ++row) {
    const auto index = static_cast<uint32_t>(list_->GetRowTag(row));
    if (index >= results_->FoundFiles().size()) continue;
    const FoundFileRecord& record = results_->Record(index);
    for (FileListColumn column : {FileListColumn::kSize, FileListColumn::kModified, FileListColumn::kCreated,
                                  FileListColumn::kType})
      widen(column, QString::fromStdString(FileRowText(record, column)));
  }
  widths[static_cast<size_t>(FileListColumn::kType)] =
      std::min(widths[static_cast<size_t>(FileListColumn::kType)], kTypeColumnMost);
  for (FileListColumn column : {FileListColumn::kSize, FileListColumn::kModified, FileListColumn::kCreated,
                                FileListColumn::kPath, FileListColumn::kType})
    columnStretch_->SetWidth(static_cast<int>(column), widths[static_cast<size_t>(column)] + kPadding);
  columnStretch_->SetWidth(static_cast<int>(FileListColumn::kName), kNameColumnLeast);
}

// The type tree keeps the skin's width at the window's own size; a wider window (maximized)
// gives it a quarter of the room beside the file list, so long type names show whole.
void CResultsPage::GrowWithTheWindow(QWidget* tree) {
  QWidget* body = tree->parentWidget();
  auto* row = body ? qobject_cast<QBoxLayout*>(body->layout()) : nullptr;
  if (row == nullptr) return;
  const int own = row->indexOf(tree);
  if (own < 0 || own + 1 >= row->count()) return;
  tree->setMaximumWidth(QWIDGETSIZE_MAX);
  row->setStretch(own, 1);
  row->setStretch(own + 1, 3);  // the file list beside it
}

void CResultsPage::MakeCategoryNodes() {
  for (const FileTypeCategoryInfo& info : FileTypeCategories()) {
    CTreeNodeUI* node = tree_->AddNode(nullptr, QString(), QString::fromLatin1(info.treeNodeName));
    tree_->SetNodeVisible(node, false);
    categoryNodes_[static_cast<size_t>(info.category)] = node;
  }
}

void CResultsPage::ApplyTexts() {
  if (list_) UpdateHeaderTexts();
  if (tree_) {
    const CategoryTexts texts = CategoryTextsFrom([this](std::string_view key) { return Message(key); });
    for (size_t c = 0; c < kFileTypeCategoryCount; ++c) {
      const TypeTreeCategoryNode& category = results_->Tree().categories[c];
      const std::string text = category.Visible()
                                   ? FormatText("%s (%d)", {texts[c], static_cast<unsigned long long>(category.fileCount)})
                                   : texts[c];
      tree_->SetItemText(categoryNodes_[c], QString::fromStdString(text));
    }
  }
  UpdateCheckedSummary();
  UpdateCapNotice();
  UpdateNotes();
}

void CResultsPage::SetScanStop(std::optional<ScanStop> stop) {
  scanStop_ = stop;
  UpdateNotes();
}

void CResultsPage::UpdateNotes() {
  if (!notes_) return;
  QStringList lines;
  if (leftOut_ != 0) {
    std::string text = CountedText([this](std::string_view key) { return Message(key); }, "ListLeftOut", leftOut_);
    if (text.empty())
      text = "%I64u more records of the scan are not listed: folders, files of types that were "
             "not chosen, pictures whose content check failed and second copies of listed files.";
    lines << QString::fromStdString(FormatText(text, {static_cast<unsigned long long>(leftOut_)}));
  }
  if (scanStop_) {
    const char* key = scanStop_->resumable ? "ScanStoppedList" : "ScanStoppedQuickList";
    std::string text = Message(key);
    if (text.empty())
      text = scanStop_->resumable
                 ? "The scan was stopped at %d%%, so this list is partial. Scan the same source "
                   "again to continue from where it stopped."
                 : "The scan was stopped at %d%%, so this list is partial. Scan the same source "
                   "again to search all of it.";
    lines << QString::fromStdString(FormatText(text, {scanStop_->percent}));
  }
  // A failing disk: the person is told what the list may lack.
  if (sourceGone_) lines << QString::fromStdString(Message("DiskStoppedAnswering"));
  if (unreadable_ != 0) {
    const std::string text = CountedText([this](std::string_view key) { return Message(key); },
                                         "UnreadableSectorsNote", unreadable_);
    lines << QString::fromStdString(FormatText(text, {static_cast<unsigned long long>(unreadable_)}));
  }
  notes_->setText(lines.join(QLatin1Char('\n')));
  notes_->setVisible(!lines.isEmpty());
}

bool CResultsPage::HasUnrecoveredCheckedFiles() const {
  return !results_->Summary().empty() && !marksRecovered_;
}

void CResultsPage::UpdateCapNotice() {
  if (!capNotice_) return;
  capNotice_->setTextFormat(Qt::PlainText);
  capNotice_->setText(capReached_ == 0 ? QString()
                                       : QString::fromStdString(FormatText(
                                             Message("CarvedFilesCapped"), {std::to_string(capReached_)})));
  capNotice_->setVisible(capReached_ != 0);
}

void CResultsPage::UpdateHeaderTexts() {
  for (const HeaderColumn& h : kHeader) {
    const int column = static_cast<int>(h.column);
    if (h.column == FileListColumn::kCheck) continue;  // SyncCheckAll draws its mark
    std::string text = GetLanguageText("MainWnd", FileListHeaderName(h.column));
    if (text.empty()) text = h.fallback;
    // Texts of the language file shown as they stand; the sorted column gets its arrow.
    QString shown = EscapeMarkup(QString::fromStdString(text));
    const SortDirection direction = results_->ColumnDirection(h.column);
    if (direction != SortDirection::kNone && list_->HeaderItem(column).tag != 0)
      shown += direction == SortDirection::kAscending ? QStringLiteral(" \u25B2") : QStringLiteral(" \u25BC");
    list_->SetHeaderItemText(column, shown);
  }
  FitColumnsToTexts();
  SyncCheckAll();
}

// ---- search

bool CResultsPage::RunSearch(const std::vector<SourceItem*>& sources, const FileTypeFilter& filter) {
  if (sources.empty()) return false;
  leftOut_ = 0;
  Clear();
  auto* search = new CSearchProcessWnd;
  search->SetSources(sources);
  search->SetTypeFilter(filter.JoinMasks());
  search->CreatePopUp(window_, 370, 200);
  search->ShowPopUp();
  const bool finished = search->SearchFinished();
  RecordList found = search->TakeFoundFiles();
  // A cancelled search did not look at every record: it cannot say what it left out.
  const uint64_t scanned = search->Cancelled() ? 0 : search->ScannedRecords();
  leftOut_ = scanned > found.size() ? scanned - found.size() : 0;
  search->DeleteSelf();
  if (finished) {
    OnSearchFinished(std::move(found), filter);
    for (const SourceItem* source : sources) {
      if (!source || !source->engine) continue;
      capReached_ = std::max(capReached_, source->engine->RecordCapReached());
      unreadable_ += source->engine->UnreadableSectors();
      sourceGone_ = sourceGone_ || source->engine->SourceStoppedAnswering();
    }
    UpdateCapNotice();
    UpdateNotes();
  }
  return finished;
}

void CResultsPage::Clear() {
  // The views let go of the records first, then the records go.
  if (list_) list_->RemoveAllChildren();
  if (pages_) pages_->setVisible(false);
  pageFirst_ = 0;
  if (tree_) {
    for (CTreeNodeUI* node : categoryNodes_) {
      tree_->RemoveAllChildNodes(node);
      tree_->SetNodeVisible(node, false);
    }
  }
  groupNodes_.clear();
  results_->Clear();
  capReached_ = 0;
  unreadable_ = 0;
  sourceGone_ = false;
  marksRecovered_ = false;
  ApplyTexts();
}

void CResultsPage::OnSearchFinished(RecordList found, const FileTypeFilter& filter) {
  Clear();
  results_->Replace(std::move(found), filter,
                    CategoryTextsFrom([this](std::string_view key) { return Message(key); }));
  if (resultsReady) resultsReady();
  BuildTree();
  ApplyTexts();
  // The first group of the first category with files is shown, its first file selected.
  if (const TypeTreeGroupNode* first = results_->Tree().FirstGroupNode()) {
    if (CTreeNodeUI* node = GroupNode(first->group); node && tree_) tree_->SelectNode(node);
    if (list_ && list_->GetChildCount() > 0) list_->SelectSingleItem(0);
  }
}

void CResultsPage::BuildTree() {
  if (!tree_) return;
  building_ = true;
  tree_->BeginUpdate();
  groupNodes_.assign(results_->Groups().size(), nullptr);
  for (size_t c = 0; c < kFileTypeCategoryCount; ++c) {
    CTreeNodeUI* category = categoryNodes_[c];
    tree_->SetCheckedQuiet(category, false);
    tree_->SetUnAllSelected(category, false);
    const TypeTreeCategoryNode& data = results_->Tree().categories[c];
    for (const TypeTreeGroupNode& group : data.children) {
      CTreeNodeUI* node = tree_->AddNode(category, QString::fromStdString(PrintableText(group.text)));
      tree_->SetNodeTag(node, GroupTag(group.group));
      tree_->SetNodeUserData(node, QString::fromStdString(group.userData));
      tree_->SetFolderIcon(node, GroupIconFile(group));
      if (group.group < groupNodes_.size()) groupNodes_[group.group] = node;
    }
    tree_->SetNodeVisible(category, data.Visible());
    if (data.Visible()) tree_->SetFolderExpandedQuiet(category, true);
  }
  tree_->EndUpdate();
  building_ = false;
}

CTreeNodeUI* CResultsPage::GroupNode(uint32_t group) const {
  return group < groupNodes_.size() ? groupNodes_[group] : nullptr;
}

// ---- list

void CResultsPage::ShowGroup(uint32_t group) {
  if (!list_ || !results_->ShowGroup(group)) return;
  // The preview belonged to a row of the group that was shown.
  if (preview_) preview_->clear();
  const TypeTreeGroupNode* node = results_->Tree().FindGroupNode(group);
  const QString icon = node ? GroupIconFile(*node) : QString();
  list_->SetColumnDefaultImages(static_cast<int>(FileListColumn::kName), {icon, icon, {}, {}});
  // A group comes in its own order: no column shows an arrow until the next header click.
  for (int c = 0; c < list_->GetHeaderItemCount(); ++c) list_->SetHeaderItemTag(c, 0);
  UpdateHeaderTexts();
  const size_t rows = results_->ListedRows().size();
  const size_t pageCount = SliceFilePage(rows, kFilePageSize, 0).pageCount;
  if (pages_) {
    pages_->SetPageCount(0);  // a new group starts at its first page
    pages_->SetPageCount(static_cast<int>(pageCount));
    pages_->setVisible(pageCount > 1);
  }
  ShowPage(0);
}

void CResultsPage::ShowPage(size_t page) {
  if (!list_) return;
  const std::vector<uint32_t>& rows = results_->ListedRows();
  const FilePageSlice slice = SliceFilePage(rows.size(), kFilePageSize, page);
  pageFirst_ = slice.first;
  list_->RemoveAllChildren();
  std::vector<quintptr> tags(slice.count);
  for (size_t i = 0; i < slice.count; ++i) tags[i] = rows[slice.first + i];
  list_->AddRows(tags, ListRowKind::ImageTextElement, 1u << kCheckColumn);
  FitColumnsToTexts();  // the type column to this page's types
  SyncRows();
  SyncCheckAll();
}

const FoundFileRecord* CResultsPage::SelectedRecord() const {
  if (!list_) return nullptr;
  const int row = list_->GetFirstSelItem();
  if (!list_->IsValidRow(row)) return nullptr;
  const auto index = static_cast<uint32_t>(list_->GetRowTag(row));
  return index < results_->FoundFiles().size() ? &results_->Record(index) : nullptr;
}

RecordList CResultsPage::ListedRecords() const {
  RecordList records;
  records.reserve(results_->ListedRows().size());
  for (uint32_t index : results_->ListedRows()) records.push_back(results_->Record(index));
  return records;
}

void CResultsPage::OnListNotified(const ControlNotification& n) {
  if (n.type == QLatin1String("headerclick")) {
    OnHeaderClick(n.row);
  } else if (n.type == QLatin1String("list_check_click")) {
    if (n.lParam == kCheckColumn) OnRowCheckClicked(n.row);
  }
  // A selected row ("itemselect") is the main window's: its preview follows the list.
}

void CResultsPage::OnHeaderClick(int column) {
  FileListColumn which;
  if (!list_ || column < 0 || column >= list_->GetHeaderItemCount() ||
      !FileListColumnOfHeader(list_->HeaderItem(column).name.toStdString(), &which))
    return;
  if (which == FileListColumn::kCheck) {
    // Check-all: every row of the shown group, on every page.
    const auto group = results_->ShownGroup();
    if (!group) return;
    results_->SetGroupChecked(*group, results_->ListCheckState() != CheckState::kChecked);
    SyncMarks();
    return;
  }
  if (!results_->ShownGroup()) return;
  results_->SortByHeaderClick(which);
  for (int c = 0; c < list_->GetHeaderItemCount(); ++c) list_->SetHeaderItemTag(c, c == column ? 1 : 0);
  UpdateHeaderTexts();
  // A new order starts at its first page; the sort leaves no row selected.
  if (pages_) {
    const int count = pages_->GetPageCount();
    pages_->SetPageCount(0);
    pages_->SetPageCount(count);
  }
  ShowPage(0);
}

void CResultsPage::OnRowCheckClicked(int row) {
  if (!list_->IsValidRow(row)) return;
  // The row has flipped its own box; the results follow it.
  results_->SetRecordChecked(static_cast<uint32_t>(list_->GetRowTag(row)), list_->IsColumnChecked(row, kCheckColumn));
  SyncMarks();
}

// ---- tree

void CResultsPage::OnTreeNotified(const ControlNotification& n) {
  if (building_) return;
  auto* node = static_cast<CTreeNodeUI*>(const_cast<void*>(n.node));
  if (n.type == QLatin1String("itemselect")) {
    if (const auto group = GroupOfNode(node)) ShowGroup(*group);
  } else if (n.type == QLatin1String("checkboxselectchanged")) {
    OnNodeChecked(node);
  }
}

void CResultsPage::OnNodeChecked(CTreeNodeUI* node) {
  if (node == nullptr) return;
  const bool checked = node->IsChecked();
  if (const auto group = GroupOfNode(node)) {
    results_->SetGroupChecked(*group, checked);
  } else {
    for (size_t c = 0; c < kFileTypeCategoryCount; ++c)
      if (categoryNodes_[c] == node) results_->SetCategoryChecked(static_cast<FileTypeCategory>(c), checked);
  }
  SyncMarks();
}

// ---- marks

void CResultsPage::SyncMarks() {
  marksRecovered_ = false;
  for (uint32_t g = 0; g < groupNodes_.size(); ++g) SyncGroupNode(g);
  SyncRows();
  SyncCheckAll();
  UpdateCheckedSummary();
}

void CResultsPage::SyncGroupNode(uint32_t group) {
  CTreeNodeUI* node = GroupNode(group);
  if (!node || !tree_) return;
  const CheckState state = results_->GroupCheckState(group);
  const bool checked = state != CheckState::kUnchecked;
  const bool partial = state == CheckState::kPartial;
  if (node->IsChecked() == checked && node->IsUnAllSelected() == partial) return;
  tree_->SetUnAllSelected(node, partial);
  tree_->SetCheckedQuiet(node, checked);
  tree_->UpdateAncestorCheckState(node);
  tree_->RepaintNode(node);
}

void CResultsPage::SyncRows() {
  if (!list_) return;
  for (int row = 0; row < list_->GetChildCount(); ++row) {
    const bool checked = results_->IsRecordChecked(static_cast<uint32_t>(list_->GetRowTag(row)));
    if (list_->IsColumnChecked(row, kCheckColumn) != checked) {
      list_->SetColumnChecked(row, kCheckColumn, checked);
      list_->RefreshRow(row);
    }
  }
}

void CResultsPage::SyncCheckAll() {
  if (!list_) return;
  const bool checked = results_->ShownGroup() && results_->ListCheckState() == CheckState::kChecked;
  list_->SetHeaderItemUserData(kCheckColumn, checked ? QStringLiteral("checked") : QStringLiteral("unchecked"));
  list_->SetHeaderItemText(kCheckColumn, QString::fromLatin1(checked ? kCheckedMark : kUncheckedMark));
}

void CResultsPage::UpdateCheckedSummary() {
  const CheckedSummary& summary = results_->Summary();
  if (summary_) {
    summary_->setTextFormat(Qt::PlainText);
    summary_->setText(QString::fromStdString(
        CheckedSummaryText(summary, [this](std::string_view key) { return Message(key); })));
  }
  if (recoverButton_) recoverButton_->setEnabled(!summary.empty());
}

// ---- recovery

void CResultsPage::LeaveRecoverClickToWindow() { disconnect(recoverClick_); }

// Files found on a disk that was unplugged after its scan: its engine went with it, and they
// cannot be read until the disk is back and scanned again. The list keeps them; the user is told
// once, and the run recovers the others. False when nothing is left to recover.
bool CResultsPage::LeaveOutFilesOfGoneSources(RecordList* records) const {
  const auto gone = [this](const FoundFileRecord& r) {
    return sources_ == nullptr || sources_->FindEngineByDriveLetter(r.driveLetter) == nullptr;
  };
  const auto kept = std::remove_if(records->begin(), records->end(), gone);
  const auto left = static_cast<uint32_t>(records->end() - kept);
  if (left == 0) return true;
  records->erase(kept, records->end());
  std::string text = CountedText([this](std::string_view key) { return Message(key); }, "SourceGone", left);
  if (text.empty())
    text = "%d of the checked files were found on a disk that is no longer connected and are "
           "left out. Connect the disk and scan it again to recover them.";
  CMessageBox box;
  box.ShowMessage(MESSAGE_BOX_WARNING, window_, QString::fromStdString(FormatText(text, {left})), 450, 150);
  return !records->empty();
}

void CResultsPage::RecoverCheckedFiles() {
  if (results_->Summary().empty()) return;
  RecordList records = results_->CheckedRecords();
  if (!LeaveOutFilesOfGoneSources(&records)) return;
  std::string title = Message("RecoverFolderTitle");
  if (title.empty()) title = "Select location for recovery";
  const QString chosen = chooseFolder ? chooseFolder()
                                      : ChooseRecoverFolder(
                                            window_, QString::fromStdString(title),
                                            QString::fromStdString(FolderChooserStart(recoverFolder_)));
  if (chosen.isEmpty()) return;
  recoverFolder_ = RecoverFolderFromChoice(chosen);
  // A folder it cannot write would fail every file, each with the same reason: said once here.
  if (!RecoverFolderWritableOrSaid(window_, recoverFolder_)) return;
  if (findScannedSource && findScannedSource(recoverFolder_) != nullptr) {
    CMessageBox box;
    if (box.ShowMessage(MESSAGE_BOX_CONFIRM, window_, QString::fromStdString(Message("MSG0805")), 450, 150) !=
        DLG_RESULT_OK)
      return;
  }
  auto* recover = new CRecoverProcessWnd;
  recover->SetRecords(records);
  recover->SetTargetFolder(recoverFolder_);
  recover->SetEngineLookup([sources = sources_](uint16_t key) -> IFileRecoveryParse* {
    return sources ? sources->FindEngineByDriveLetter(key) : nullptr;
  });
  recover->CreatePopUp(window_, 500, 220);
  recover->ShowPopUp();
  lastRecovery_ = recover->Summary();
  recover->DeleteSelf();
  // A run that saved no file leaves the checked files as unrecovered as before, and so does a
  // stop that left some of them.
  const bool savedOne = std::any_of(lastRecovery_.files.begin(), lastRecovery_.files.end(),
                                    [](const RecoverFileResult& f) { return f.Succeeded(); });
  if (lastRecovery_.notRecovered != 0)
    marksRecovered_ = false;
  else
    marksRecovered_ = marksRecovered_ || savedOne;
}

std::vector<SkinControl> CResultsPage::SkinControls() {
  return {{"TypeTree", "CFileTreeUI"}, {"FileList", "CListUI"}, {"FilePages", "CPaginationUI"},
          {"PreviewEdit", "QTextEdit"}, {"CapNotice", "QLabel"}};
}
