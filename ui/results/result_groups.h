#pragma once
// Found files grouped by lower-case extension, and the type tree that shows the groups under
// their categories (photo, audio, video, office, archive, other).
#include <array>
#include <functional>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/engine_interface.h"
#include "ui/results/file_type_filter.h"
#include "ui/results/file_type_options.h"

// The group key of files without an extension (and of names ending in ".").
constexpr const char kNoExtensionKey[] = "unknow";

struct FileGroup {
  std::string key;                // "jpg"
  std::vector<uint32_t> records;  // indices into the found files, in their order
};
// Ordered by key (byte order, which is the code-unit order of the ASCII keys).
using FileGroups = std::vector<FileGroup>;

// The key of a name: its lower-cased extension with the synonyms applied (jpeg -> jpg,
// tiff -> tif, scr -> pcx, midi -> mid, m4p -> m4a, docx -> doc, xlsx -> xls, pptx -> ppt,
// htm -> html), or "unknow".
std::string GroupKeyOf(std::string_view name);
// The synonym of a lower-case extension, or the extension itself.
std::string_view ApplyExtensionSynonym(std::string_view extension);

// Records keep their order within a group. `groupOf`, when given, receives each record's
// group number.
FileGroups GroupFilesByExtension(const RecordList& found, std::vector<uint32_t>* groupOf = nullptr);

struct TypeTreeGroupNode {
  uint32_t group = 0;          // index into FileGroups
  FileTypeOptionId option;     // the option that put the group here
  std::string text;            // "JPG/JPEG (3)", "QQQ Files (2)"
  std::string image;           // the folder-button image, "file='FileIcon/jpg.png'"
  std::string userData;        // the option's user data
  uint32_t count = 0;          // files in the group
};

struct TypeTreeCategoryNode {
  FileTypeCategory category = FileTypeCategory::kPhoto;
  std::string text;            // the category's text, with " (total)" once it has children
  std::vector<TypeTreeGroupNode> children;
  uint64_t fileCount = 0;
  bool Visible() const { return !children.empty(); }
};

struct TypeTree {
  std::array<TypeTreeCategoryNode, kFileTypeCategoryCount> categories;
  // The node selected after building: the first child of the first category with children.
  const TypeTreeGroupNode* FirstGroupNode() const;
  const TypeTreeGroupNode* FindGroupNode(uint32_t group) const;
};

// The six category texts (from the language keys MSG0807 to MSG0812), in category order.
using CategoryTexts = std::array<std::string, kFileTypeCategoryCount>;
class LanguageSection;
CategoryTexts CategoryTextsFrom(const LanguageSection& messages);
CategoryTexts CategoryTextsFrom(const std::function<std::string(std::string_view)>& messages);

// Each non-empty group goes under the category of the option that the filter holds for its
// key, else under "other" as "KEY Files (n)" when the other-files option is selected, else
// nowhere. Groups are children in key order; the files without an extension come last.
TypeTree BuildTypeTree(const FileGroups& groups, const FileTypeFilter& filter,
                       const CategoryTexts& categoryTexts);
