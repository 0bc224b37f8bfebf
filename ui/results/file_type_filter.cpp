/*
 * Maps each chosen extension to the option that brought it in, and builds the search masks from
 * those keys. Collect rebuilds the map from the page's selection, SetOptionSelected changes it for
 * one option, JoinMasks writes the keys as wildcards and WildcardToRegex converts such text for
 * the engines.
 */
#include "ui/results/file_type_filter.h"

// The pieces are views into the given text, which must stay alive while they are used.
std::vector<std::string_view> FileTypeFilter::SplitMasks(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (;;) {
    const size_t bar = text.find('|', start);
    if (bar == std::string_view::npos) {
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, bar - start));
    start = bar + 1;
  }
}

void FileTypeFilter::RegisterMasks(std::string_view text, FileTypeOptionId option) {
  for (std::string_view piece : SplitMasks(text)) {
    auto it = keys_.find(piece);
    if (it == keys_.end())
      keys_.emplace(std::string(piece), option);
    else
      it->second = option;
  }
}

void FileTypeFilter::UnregisterMasks(std::string_view text) {
  for (std::string_view piece : SplitMasks(text)) {
    auto it = keys_.find(piece);
    if (it != keys_.end()) keys_.erase(it);
  }
}

void FileTypeFilter::SetOptionSelected(FileTypeOptionId option, bool selected) {
  // Checked first because OptionOf throws for an id outside the table.
  if (!option.IsValid()) return;
  const std::string& userData = OptionOf(option).userData;
  if (selected)
    RegisterMasks(userData, option);
  else
    UnregisterMasks(userData);
}

void FileTypeFilter::Collect(const std::function<bool(FileTypeOptionId)>& isSelected) {
  keys_.clear();
  const size_t count = FileTypeOptions().size();
  // Page order decides shared keys: "rm" is listed under audio and later under video, so with both
  // selected it ends with the video option.
  for (size_t i = 0; i < count; ++i) {
    const FileTypeOptionId id{static_cast<uint16_t>(i)};
    if (isSelected(id)) SetOptionSelected(id, true);
  }
}

void FileTypeFilter::SelectAll() {
  Collect([](FileTypeOptionId) { return true; });
}

FileTypeOptionId FileTypeFilter::Find(std::string_view key) const {
  auto it = keys_.find(key);
  return it == keys_.end() ? FileTypeOptionId{} : it->second;
}

std::vector<std::string> FileTypeFilter::Keys() const {
  std::vector<std::string> out;
  out.reserve(keys_.size());
  for (const auto& entry : keys_) out.push_back(entry.first);
  return out;
}

std::string FileTypeFilter::JoinMasks() const {
  std::string out;
  for (const auto& entry : keys_) {
    if (!out.empty()) out += '|';
    out += "*.";
    out += entry.first;
  }
  return out;
}

std::string WildcardToRegex(std::string_view masks) {
  std::string out;
  // No character yields more than two, so the output never has to grow past this.
  out.reserve(masks.size() * 2);
  for (size_t i = 0; i < masks.size(); ++i) {
    const char c = masks[i];
    if (c == '*') {
      // Looks at the input, not the output: the star in "\*" is dropped and the backslash stays.
      if (i == 0 || masks[i - 1] != '\\') out += '.';
      continue;
    }
    switch (c) {
      case '.': case '^': case '$': case '+': case '?':
      case '{': case '}': case '[': case ']':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}
