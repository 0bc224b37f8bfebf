#include "ui/results/result_groups.h"

#include <cstring>
#include <map>

#include "engine/store/extension_lists.h"
#include "services/language_manager.h"
#include "ui/results/file_list_rows.h"

namespace {

struct Synonym {
  std::string_view found, key;
};
constexpr Synonym kSynonyms[] = {{"jpeg", "jpg"}, {"tiff", "tif"}, {"scr", "pcx"},
                                 {"midi", "mid"}, {"m4p", "m4a"},  {"docx", "doc"},
                                 {"xlsx", "xls"}, {"pptx", "ppt"}, {"htm", "html"}};

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string CountedText(std::string_view name, uint64_t count) {
  std::string out(name);
  out += " (";
  out += std::to_string(count);
  out += ')';
  return out;
}

}  // namespace

std::string_view ApplyExtensionSynonym(std::string_view extension) {
  for (const Synonym& s : kSynonyms)
    if (extension == s.found) return s.key;
  return extension;
}

std::string GroupKeyOf(std::string_view name) {
  const std::string extension = LowerExtension(name);
  if (extension.empty()) return kNoExtensionKey;
  return std::string(ApplyExtensionSynonym(extension));
}

FileGroups GroupFilesByExtension(const RecordList& found) {
  std::map<std::string, std::vector<uint32_t>, std::less<>> byKey;
  // Files of one kind tend to come together; the last group found is tried first.
  std::string lastKey;
  std::vector<uint32_t>* lastGroup = nullptr;
  for (size_t i = 0; i < found.size(); ++i) {
    const char* name = found[i].name;
    const std::string key = GroupKeyOf(std::string_view(name, strnlen(name, kRecordNameBytes)));
    if (lastGroup == nullptr || key != lastKey) {
      auto it = byKey.find(key);
      if (it == byKey.end()) it = byKey.emplace(key, std::vector<uint32_t>()).first;
      lastGroup = &it->second;
      lastKey = key;
    }
    lastGroup->push_back(static_cast<uint32_t>(i));
  }
  FileGroups groups;
  groups.reserve(byKey.size());
  for (auto& [key, records] : byKey) {
    records.shrink_to_fit();
    groups.push_back({key, std::move(records)});
  }
  return groups;
}

CategoryTexts CategoryTextsFrom(const LanguageSection& messages) {
  return CategoryTextsFrom([&messages](std::string_view key) { return messages.Get(key); });
}

CategoryTexts CategoryTextsFrom(const std::function<std::string(std::string_view)>& messages) {
  CategoryTexts texts;
  for (size_t c = 0; c < kFileTypeCategoryCount; ++c)
    texts[c] = messages(FileTypeCategories()[c].treeTextKey);
  return texts;
}

const TypeTreeGroupNode* TypeTree::FirstGroupNode() const {
  for (const TypeTreeCategoryNode& category : categories)
    if (!category.children.empty()) return &category.children.front();
  return nullptr;
}

const TypeTreeGroupNode* TypeTree::FindGroupNode(uint32_t group) const {
  for (const TypeTreeCategoryNode& category : categories)
    for (const TypeTreeGroupNode& node : category.children)
      if (node.group == group) return &node;
  return nullptr;
}

TypeTree BuildTypeTree(const FileGroups& groups, const FileTypeFilter& filter,
                       const CategoryTexts& categoryTexts) {
  TypeTree tree;
  for (size_t c = 0; c < kFileTypeCategoryCount; ++c) {
    tree.categories[c].category = static_cast<FileTypeCategory>(c);
    tree.categories[c].text = categoryTexts[c];
  }
  const FileTypeOptionId other = OtherFilesOption();
  const bool otherSelected = filter.Find("other") == other;
  std::vector<TypeTreeGroupNode> unknown;
  for (size_t g = 0; g < groups.size(); ++g) {
    const FileGroup& group = groups[g];
    if (group.records.empty()) continue;
    FileTypeOptionId option = filter.Find(group.key);
    if (!option.IsValid()) {
      if (!otherSelected) continue;
      option = other;
    }
    const FileTypeOption& info = OptionOf(option);
    TypeTreeGroupNode node;
    node.group = static_cast<uint32_t>(g);
    node.option = option;
    node.count = static_cast<uint32_t>(group.records.size());
    node.text = option == other ? CountedText(PrintableText(UpperAscii(group.key)) + " Files", node.count)
                                : CountedText(OptionTypeName(info.text), node.count);
    node.image = OptionNodeImage(info);
    node.userData = info.userData;
    TypeTreeCategoryNode& category = tree.categories[static_cast<size_t>(info.category)];
    category.fileCount += node.count;
    // Files without an extension are shown last among the other files.
    if (group.key == kNoExtensionKey && info.category == FileTypeCategory::kOther)
      unknown.push_back(std::move(node));
    else
      category.children.push_back(std::move(node));
  }
  auto& otherChildren = tree.categories[static_cast<size_t>(FileTypeCategory::kOther)].children;
  for (TypeTreeGroupNode& node : unknown) otherChildren.push_back(std::move(node));
  for (TypeTreeCategoryNode& category : tree.categories)
    if (!category.children.empty()) category.text = CountedText(category.text, category.fileCount);
  return tree;
}
