#pragma once
// INI ("profile") files as the program's config.ini and language files use them: bracketed
// section names, then one line per entry. Sections and their lines keep file order; a line is
// kept whole (a line without "=" too) and split by its reader at the first "="; duplicate keys
// and sections are kept. Single values are looked up with case-insensitive section and key
// names, the first match winning. Files may be UTF-8 with or without a byte-order mark, or
// UTF-16LE with its mark; everything is handed out as UTF-8. Blank lines and lines starting
// with ";" are comments.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct ProfileSection {
  std::string name;
  std::vector<std::string> lines;  // without leading blanks, never blank
};

class ProfileFile {
 public:
  // Files larger than this are not read: a profile file is a few kilobytes.
  static constexpr uint64_t kMaxFileBytes = 4 * 1024 * 1024;

  // The file's text parsed; false (and an empty object) when it cannot be read.
  bool Load(const std::string& path);
  void Parse(std::string_view fileBytes);

  const std::vector<ProfileSection>& Sections() const { return sections_; }
  // The first section with that name, letter case aside; null when there is none.
  const ProfileSection* FindSection(std::string_view name) const;
  // The text after the first "=" of the first line whose key (before it, trimmed) matches,
  // letter case aside, trimmed of blanks and of one pair of enclosing quotes.
  std::optional<std::string> GetValue(std::string_view section, std::string_view key) const;

 private:
  std::vector<ProfileSection> sections_;
  // Letter-case-folded name -> index of the first section of that name, built once per parse:
  // a file of many sections is looked up section by section.
  std::unordered_map<std::string, size_t> firstByName_;
};

// Decodes a profile file's bytes (UTF-8, UTF-8 with its mark, UTF-16LE with its mark) to UTF-8.
std::string DecodeProfileText(std::string_view fileBytes);

// Splits an entry line at its first "=": key before, value after; a line without "=" gives the
// whole line as both.
std::pair<std::string, std::string> SplitProfileLine(std::string_view line);

// Sets one key of one section and leaves every other line as it was: the key's first line is
// replaced, or a line is added at the end of the section, or the section is added at the end.
// The file is written whole to a temporary file beside it, then renamed over it. 0 or the error.
int32_t WriteProfileString(const std::string& path, std::string_view section, std::string_view key,
                           std::string_view value);
