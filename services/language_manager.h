#pragma once
// The texts of every window, from the language file of the current language in the program
// folder's "Languages" folder, chosen by "Default" of "DefaultLanguage" in config.ini.
//
// Sections are handed out by reference and stay valid for the life of the manager: a language
// change refills the sections in place and never removes one, so a window that still holds a
// section from before the change reads the new texts (or empty ones), never freed memory.
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One section of a language file: key -> text, in key order; exact, case-sensitive keys.
class LanguageSection {
 public:
  using Entries = std::map<std::string, std::string, std::less<>>;

  // The text of a key; empty when the key is not there.
  std::string Get(std::string_view key) const;
  std::string operator[](std::string_view key) const { return Get(key); }
  bool Contains(std::string_view key) const;
  // A copy of every entry, in key order (what a window applies to its controls).
  Entries GetEntries() const;

 private:
  friend class CLanguageManager;
  void Replace(Entries entries);

  mutable std::shared_mutex lock_;
  Entries entries_;
};

class CLanguageManager {
 public:
  // Rules for what the files may hold: longer lines are cut at a character boundary, a longer
  // language name is not used (English is), and a file larger than the profile reader's limit
  // is not read.
  static constexpr size_t kMaxLanguageNameChars = 63;
  static constexpr size_t kMaxLanguageListLineChars = 127;
  static constexpr size_t kMaxSectionNameChars = 255;
  static constexpr size_t kMaxLanguageLineChars = 1023;

  // The process-wide manager over GetProgramFolder(); built and loaded on first use.
  static CLanguageManager& Instance();

  // A manager over another program folder ("/"-terminated), for tests and tools; an empty
  // folder reads no file.
  explicit CLanguageManager(std::string programFolder);
  CLanguageManager(const CLanguageManager&) = delete;
  CLanguageManager& operator=(const CLanguageManager&) = delete;

  // The section of that name (exact name); a name the file lacks gives an empty section, which
  // is kept and filled if a later language has it.
  const LanguageSection& GetSection(std::string_view name);
  // The text of a key of the section "Messages".
  std::string GetMessageText(std::string_view key);

  std::string GetCurrentLanguage() const;
  // (language name, display text) per line of the section "Languages" of config.ini.
  const std::vector<std::pair<std::string, std::string>>& LanguageList() const { return languageList_; }

  // Makes another language current: writes it into config.ini, reads it back and loads its
  // file. A name that could leave the language folder is not written. Returns 1.
  int SetDefaultLanguage(std::string_view name);

  const std::string& ConfigPath() const { return configPath_; }
  const std::string& LanguageFolder() const { return languageFolder_; }

 private:
  void ReadDefaultLanguage();
  void SetCurrentLanguage(std::string name);
  void LoadLanguageList();
  void AddLanguage(std::string_view line);
  int LoadLanguageFile();

  std::string configPath_;
  std::string languageFolder_;
  mutable std::mutex lock_;  // guards currentLanguage_ and the table's shape
  std::string currentLanguage_;
  std::vector<std::pair<std::string, std::string>> languageList_;
  std::map<std::string, LanguageSection, std::less<>> languageTable_;
};

// True for a language name that can name a file in the language folder: not empty, no "/",
// "\" or "..", no control characters, at most kMaxLanguageNameChars characters.
bool IsUsableLanguageName(std::string_view name);
