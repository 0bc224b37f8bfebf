/*
 * Connects the check boxes of a ready-made layout to a file-type filter. The constructor finds the
 * category controls, has MakeOptions create one box per table row where the layout has a list for
 * it, then fills the filter from the boxes. After that, changes travel one way: a category button
 * flips its category box, that box sets its option boxes, and each option box that changes updates
 * the filter. Option ids are table row numbers and index options_ directly.
 */
#include "ui/results_page/file_type_page.h"

#include <QCheckBox>
#include <QFile>
#include <QGridLayout>
#include <QIcon>
#include <QToolButton>
#include <QWidget>

namespace {

constexpr int kOptionsPerRow = 3;  // room for the longest type names

// The category's default icon, for a type whose own icon the skin does not carry.
QString CategoryDefaultIcon(FileTypeCategory category) {
  switch (category) {
    case FileTypeCategory::kPhoto: return QStringLiteral("FileIcon/photo_default.png");
    case FileTypeCategory::kAudio: return QStringLiteral("FileIcon/audio_default.png");
    case FileTypeCategory::kVideo: return QStringLiteral("FileIcon/video_default.png");
    case FileTypeCategory::kOffice: return QStringLiteral("FileIcon/office_default.png");
    case FileTypeCategory::kArchive: return QStringLiteral("FileIcon/archive_default.png");
    case FileTypeCategory::kOther: break;
  }
  return QStringLiteral("FileIcon/other.png");
}

}  // namespace

// The returned path has no ":/" prefix; the existence test adds it to look in the Qt resources,
// and so must whoever loads the icon.
QString FileTypeIconFile(const FileTypeOption& option) {
  const QString own = QString::fromStdString(OptionIconFile(option));
  return QFile::exists(QStringLiteral(":/") + own) ? own : CategoryDefaultIcon(option.category);
}

CFileTypePage::CFileTypePage(QWidget* pageRoot, QObject* parent) : QObject(parent) {
  for (const FileTypeCategoryInfo& info : FileTypeCategories()) {
    const size_t c = Index(info.category);
    categoryOptions_[c] = pageRoot->findChild<QCheckBox*>(QString::fromLatin1(info.optionName));
    categoryButtons_[c] = pageRoot->findChild<QAbstractButton*>(QString::fromLatin1(info.buttonName));
    if (QCheckBox* option = categoryOptions_[c]) {
      // Set before the signal is connected, so OnCategoryToggled does not run while the option
      // boxes are still missing.
      option->setChecked(true);
      connect(option, &QCheckBox::toggled, this,
              [this, category = info.category](bool on) { OnCategoryToggled(category, on); });
    }
    // A button flips its category option, which switches the whole list.
    if (QAbstractButton* button = categoryButtons_[c]) {
      // Only the box is flipped here; its toggled signal does the rest. Without a category box in
      // the layout, the click has no effect.
      connect(button, &QAbstractButton::clicked, this, [this, c] {
        if (categoryOptions_[c]) categoryOptions_[c]->setChecked(!categoryOptions_[c]->isChecked());
      });
    }
  }
  MakeOptions(pageRoot);
  // Must follow MakeOptions, whose boxes are checked before they are connected and so have not
  // reported to the filter. A row without a box counts as not chosen.
  filter_.Collect([this](FileTypeOptionId id) {
    const QCheckBox* box = OptionControl(id);
    return box != nullptr && box->isChecked();
  });
}

void CFileTypePage::MakeOptions(QWidget* pageRoot) {
  const auto table = FileTypeOptions();
  // Sized to the whole table and filled with null, so ids still match positions when rows are
  // skipped below.
  options_.assign(table.size(), nullptr);
  std::array<int, kFileTypeCategoryCount> placed{};
  for (size_t id = 0; id < table.size(); ++id) {
    const FileTypeOption& option = table[id];
    const FileTypeCategoryInfo& info = CategoryInfo(option.category);
    auto* items = pageRoot->findChild<QWidget*>(QString::fromLatin1(info.listName) + QStringLiteral("Items"));
    auto* grid = items ? qobject_cast<QGridLayout*>(items->layout()) : nullptr;
    if (grid == nullptr) continue;  // a skin without this list: its options are not offered
    // The list widget is the parent and owns the box; options_ only points to it.
    auto* box = new QCheckBox(QString::fromStdString(option.text), items);
    box->setObjectName(option.controlName.empty() ? QStringLiteral("OptFileType%1").arg(id)
                                                  : QString::fromStdString(option.controlName));
    box->setProperty("role", QStringLiteral("typeOption"));
    box->setProperty("userData", QString::fromStdString(option.userData));
    box->setIcon(QIcon(QStringLiteral(":/") + FileTypeIconFile(option)));
    box->setIconSize(QSize(18, 18));
    box->setMinimumWidth(180);
    box->setToolTip(box->text());
    box->setChecked(true);
    box->setCursor(Qt::PointingHandCursor);
    // Counts the boxes placed in this category rather than table rows, so the grid has no holes.
    // The fifth box has n = 4 and lands in row 1, column 1.
    const int n = placed[Index(option.category)]++;
    grid->addWidget(box, n / kOptionsPerRow, n % kOptionsPerRow);
    options_[id] = box;
    const FileTypeOptionId optionId{static_cast<uint16_t>(id)};
    connect(box, &QCheckBox::toggled, this, [this, optionId](bool on) { OnOptionToggled(optionId, on); });
  }
  // Equal stretch shares spare width evenly among the columns, even in a list too short to fill
  // its first row.
  for (QWidget* items : pageRoot->findChildren<QWidget*>()) {
    if (auto* grid = qobject_cast<QGridLayout*>(items->layout()); grid && items->objectName().endsWith("Items"))
      for (int column = 0; column < kOptionsPerRow; ++column) grid->setColumnStretch(column, 1);
  }
}

// Also null for a table row whose list the layout lacks, so callers must check the result.
QCheckBox* CFileTypePage::OptionControl(FileTypeOptionId id) const {
  return id.IsValid() && id.value < options_.size() ? options_[id.value] : nullptr;
}

// Qt emits toggled only on a real change, so boxes already in the wanted state leave the filter
// alone. Nothing flows back: changing a single option does not alter the category box.
void CFileTypePage::OnCategoryToggled(FileTypeCategory category, bool checked) {
  // Each option that changes reports itself and so registers or unregisters its extensions.
  for (FileTypeOptionId id : OptionIdsOf(category))
    if (QCheckBox* box = OptionControl(id)) box->setChecked(checked);
}

// After construction, this is the one place where the filter changes.
void CFileTypePage::OnOptionToggled(FileTypeOptionId id, bool checked) {
  filter_.SetOptionSelected(id, checked);
}

std::vector<SkinControl> CFileTypePage::SkinControls() {
  std::vector<SkinControl> controls;
  for (const FileTypeCategoryInfo& info : FileTypeCategories()) {
    controls.push_back({info.listName, "QWidget"});
    controls.push_back({info.optionName, "QCheckBox"});
    controls.push_back({info.labelName, "QLabel"});
    controls.push_back({info.buttonName, "QAbstractButton"});
  }
  // Static so that the c_str() pointers passed on below stay valid after the function returns. The
  // names must match those MakeOptions builds from listName.
  static const std::vector<std::string> itemNames = [] {
    std::vector<std::string> names;
    for (const FileTypeCategoryInfo& info : FileTypeCategories()) names.push_back(std::string(info.listName) + "Items");
    return names;
  }();
  for (const std::string& name : itemNames) controls.push_back({name.c_str(), "QWidget"});
  controls.push_back({"TxtAdvancedScan", "QLabel"});
  return controls;
}
