#pragma once
// The file-type page: six lists of check options (photo, audio, video, office, archive,
// other), each with a category option that switches its whole list, and six buttons that
// switch the categories. The type options are made here from the one option table, so their
// texts, extensions and icons are the table's. The filter follows every change; the search
// step reads it when it starts.
//
// The main window builds the page's layout ("xml/FileType.ui") and hands its root here. UI
// thread only.
#include <QObject>
#include <QString>
#include <array>
#include <vector>

#include "ui/base/skin_contract.h"
#include "ui/results/file_type_filter.h"
#include "ui/results/file_type_options.h"

class QAbstractButton;
class QCheckBox;
class QWidget;

// The skin file of a type's icon ("FileIcon/jpg.png"), or of its category's default icon when
// the skin does not carry the type's own.
QString FileTypeIconFile(const FileTypeOption& option);

class CFileTypePage : public QObject {
  Q_OBJECT
 public:
  explicit CFileTypePage(QWidget* pageRoot, QObject* parent = nullptr);

  // The extensions chosen now, each with the option that chose it.
  const FileTypeFilter& Filter() const { return filter_; }
  // The mask text for the search step ("*.jpeg|*.jpg"); empty when nothing is chosen.
  std::string JoinMasks() const { return filter_.JoinMasks(); }

  // The option control of a table row (null for an id outside the table).
  QCheckBox* OptionControl(FileTypeOptionId id) const;
  QCheckBox* CategoryOption(FileTypeCategory category) const { return categoryOptions_[Index(category)]; }
  QAbstractButton* CategoryButton(FileTypeCategory category) const { return categoryButtons_[Index(category)]; }

  // The controls the page looks up in its layout.
  static std::vector<SkinControl> SkinControls();

 private:
  static size_t Index(FileTypeCategory c) { return static_cast<size_t>(c); }
  void MakeOptions(QWidget* pageRoot);
  void OnCategoryToggled(FileTypeCategory category, bool checked);
  void OnOptionToggled(FileTypeOptionId id, bool checked);

  FileTypeFilter filter_;
  std::vector<QCheckBox*> options_;  // by option id
  std::array<QCheckBox*, kFileTypeCategoryCount> categoryOptions_{};
  std::array<QAbstractButton*, kFileTypeCategoryCount> categoryButtons_{};
};
