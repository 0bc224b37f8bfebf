#pragma once
// Which extensions the search step collects, and through which option of the file-type page
// each one was chosen. Keys are lower-case extensions without a dot, plus "other" for the
// other-files option. A key registered twice keeps the option registered last; unregistering
// removes the key even when another selected option also lists it (the page's behaviour).
// Owned by the main window and used on its thread only.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ui/results/file_type_options.h"

class FileTypeFilter {
 public:
  // The pieces of a "|"-joined text; a text without "|" is one piece, "" gives one empty piece.
  static std::vector<std::string_view> SplitMasks(std::string_view text);

  void RegisterMasks(std::string_view text, FileTypeOptionId option);
  void UnregisterMasks(std::string_view text);
  // The option's own user data registered with it, or unregistered.
  void SetOptionSelected(FileTypeOptionId option, bool selected);

  // Empties the filter, then registers every option for which `isSelected` answers true, in
  // page order (so an extension of two selected options ends with the later one).
  void Collect(const std::function<bool(FileTypeOptionId)>& isSelected);
  // Every option selected: the state after start-up.
  void SelectAll();
  void Clear() { keys_.clear(); }

  // The option registered for a key; an invalid id when absent.
  FileTypeOptionId Find(std::string_view key) const;
  bool Contains(std::string_view key) const { return Find(key).IsValid(); }
  bool OtherSelected() const { return Contains("other"); }
  size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  // Keys in order.
  std::vector<std::string> Keys() const;

  // "*.key1|*.key2..." in key order; empty for an empty filter.
  std::string JoinMasks() const;

 private:
  // Keys are extensions from the page's table (ASCII), for which byte order is the ordinal
  // order of their UTF-16 code units.
  std::map<std::string, FileTypeOptionId, std::less<>> keys_;
};

// The mask text turned into the filter text the engines' type query matches against:
// "*" becomes "." (dropped right after a "\"), and . ^ $ + ? { } [ ] get a "\" in front
// ("*.jpg|*.png" gives ".\.jpg|.\.png").
std::string WildcardToRegex(std::string_view masks);
