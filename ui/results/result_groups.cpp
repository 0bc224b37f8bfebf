/*
 * Sorts found file records into groups by normalised extension, then arranges the groups under
 * their categories in a display tree. GroupFilesByExtension has KeysOfAll cut the records into
 * consecutive stretches, read by several threads, each numbering its own keys; it then merges
 * those into group numbers in key order. BuildTypeTree takes the finished groups, the filter and
 * the category texts and decides where each group appears. A group number is an index into
 * FileGroups throughout, so tree nodes stay valid only with the groups they were built from.
 */
#include "ui/results/result_groups.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "engine/store/extension_lists.h"
#include "services/language_manager.h"
#include "ui/results/file_list_rows.h"

namespace {

struct Synonym {
  std::string_view found, key;
};
// Matching is exact and case-sensitive, so callers pass lower-case text. One lookup is made, so a
// result is not looked up again.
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

// The result may be a view of the caller's own text, so that text must outlive it. GroupKeyOf
// copies it into a string before its local extension goes away.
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

namespace {

// The keys of one stretch of the found files: each record's key as a number into `keys`.
// Names are read once each; equal raw extensions share their key without lower-casing again.
struct StretchKeys {
  // Each key appears once, numbered by first appearance within this stretch; the same key can have
  // another number in another stretch.
  std::vector<std::string> keys;
  std::vector<uint32_t> keyOf;  // per record of the stretch
};

StretchKeys KeysOfStretch(const RecordList& found, size_t first, size_t last) {
  StretchKeys out;
  out.keyOf.resize(last - first);
  // Two levels: ".JPG", ".jpg" and ".jpeg" are three raw entries here, but byKey gives them all
  // the number of "jpg". The views point into the records' names, so the records must not change
  // during the read.
  std::unordered_map<std::string_view, uint32_t> byRawExtension;
  std::map<std::string, uint32_t, std::less<>> byKey;
  std::string_view lastRaw;
  uint32_t lastKey = 0;
  // Needed because a name without a dot gives an empty raw text, equal to the initial lastRaw.
  // Without the flag, a first record like that would take number 0 before any key had been stored.
  bool haveLast = false;
  for (size_t i = first; i < last; ++i) {
    const char* name = found[i].name;
    // A name may fill its field with no terminator, so the length is bounded by the field size.
    const std::string_view whole(name, strnlen(name, kRecordNameBytes));
    const size_t dot = whole.rfind('.');
    // The text from the last dot on decides the key; without a dot the whole name does not.
    const std::string_view raw = dot == std::string_view::npos ? std::string_view() : whole.substr(dot);
    if (!haveLast || raw != lastRaw) {
      auto known = byRawExtension.find(raw);
      if (known == byRawExtension.end()) {
        std::string key = GroupKeyOf(whole);
        auto it = byKey.find(key);
        if (it == byKey.end()) {
          // The number is the size before the push, which makes it the index the key gets in
          // `keys`. The map copies the key first; only then is it moved.
          it = byKey.emplace(key, static_cast<uint32_t>(out.keys.size())).first;
          out.keys.push_back(std::move(key));
        }
        known = byRawExtension.emplace(raw, it->second).first;
      }
      lastRaw = raw;
      lastKey = known->second;
      haveLast = true;
    }
    out.keyOf[i - first] = lastKey;
  }
  return out;
}

// Big result lists are read by a few threads at once: reading the names is most of the work
// and each thread keeps its own reads in flight.
constexpr size_t kRecordsPerThread = 1u << 16;
constexpr unsigned kMostThreads = 8;

std::vector<StretchKeys> KeysOfAll(const RecordList& found) {
  // hardware_concurrency may return 0 when the count is unknown; at least 1 keeps the clamp's
  // upper bound from falling below its lower one.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t threads =
      std::clamp<size_t>(found.size() / kRecordsPerThread, 1, std::min(cores, kMostThreads));
  std::vector<StretchKeys> stretches(threads);
  // Rounded up so that the stretches cover every record. With 200,000 records and enough cores
  // there are 3 threads and a step of 66,667; the last stretch gets 66,666. An empty list gives
  // one empty stretch.
  const size_t step = (found.size() + threads - 1) / threads;
  std::vector<std::thread> workers;
  // Each call writes only its own element of a vector that is already at full size, so no lock is
  // needed.
  auto read = [&found, &stretches, step](size_t t) {
    const size_t first = std::min(found.size(), t * step);
    stretches[t] = KeysOfStretch(found, first, std::min(found.size(), first + step));
  };
  for (size_t t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(read, t);
    } catch (const std::system_error&) {
      read(t);  // no thread to be had: this one reads the stretch itself
    }
  }
  // The calling thread takes the first stretch instead of idling. All workers are joined before
  // the return because they hold references to the local vector.
  read(0);
  for (std::thread& worker : workers) worker.join();
  return stretches;
}

}  // namespace

FileGroups GroupFilesByExtension(const RecordList& found, std::vector<uint32_t>* groupOf) {
  const std::vector<StretchKeys> stretches = KeysOfAll(found);
  // Groups in key order; each stretch's key numbers become group numbers.
  std::map<std::string_view, uint32_t> order;
  for (const StretchKeys& stretch : stretches)
    for (const std::string& key : stretch.keys) order.emplace(key, 0);
  FileGroups groups;
  groups.reserve(order.size());
  // Walking the map in key order hands out the group numbers. Stretches with keys {png, jpg} and
  // {jpg, doc} give doc 0, jpg 1, png 2, so their `local` tables become {2, 1} and {1, 0}.
  for (auto& [key, group] : order) {
    group = static_cast<uint32_t>(groups.size());
    groups.push_back({std::string(key), {}});
  }
  std::vector<uint32_t> local;
  std::vector<uint32_t> sizes(groups.size(), 0);
  std::vector<uint32_t> owner(found.size());
  // Runs on across the stretches; as they follow record order, it is the index of the record being
  // assigned.
  size_t at = 0;
  for (const StretchKeys& stretch : stretches) {
    local.clear();
    for (const std::string& key : stretch.keys) local.push_back(order.find(key)->second);
    for (uint32_t key : stretch.keyOf) {
      const uint32_t group = local[key];
      owner[at++] = group;
      ++sizes[group];
    }
  }
  // The counts allow one exact reservation per group. Filling by rising record index then keeps
  // the records in found order.
  for (size_t g = 0; g < groups.size(); ++g) groups[g].records.reserve(sizes[g]);
  for (size_t i = 0; i < owner.size(); ++i) groups[owner[i]].records.push_back(static_cast<uint32_t>(i));
  if (groupOf) *groupOf = std::move(owner);
  return groups;
}

CategoryTexts CategoryTextsFrom(const LanguageSection& messages) {
  return CategoryTextsFrom([&messages](std::string_view key) { return messages.Get(key); });
}

// The texts are stored by table position, while BuildTypeTree reads them by category value, so the
// category table must follow the enum's order.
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

// Null for a group that was left out of the tree, either empty or not chosen by the filter. The
// pointer goes stale when the tree is replaced.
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
  // Settled once for all groups: without this option, groups whose key the filter does not hold
  // are left out of the tree, though their records stay in `groups`.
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
    // The position in `groups`, not in the tree; skipped groups leave gaps in these numbers.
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
  // Appended after the loop because in key order "unknow" would come before a key such as "xyz".
  auto& otherChildren = tree.categories[static_cast<size_t>(FileTypeCategory::kOther)].children;
  for (TypeTreeGroupNode& node : unknown) otherChildren.push_back(std::move(node));
  for (TypeTreeCategoryNode& category : tree.categories)
    if (!category.children.empty()) category.text = CountedText(category.text, category.fileCount);
  return tree;
}
