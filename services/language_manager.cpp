/*
 * Holds the interface texts of the current language, grouped into named sections. The language
 * name comes from config.ini and selects an .ini file in the language folder; LoadLanguageFile
 * parses it and refills the section table. Sections are refilled in place and not removed, so one
 * obtained earlier through GetSection shows the new texts after a language change. The manager's
 * lock covers the table and the current name, while each section has its own lock for its entries.
 */
#include "services/language_manager.h"

#include <set>
#include <utility>

#include "platform/profile_file.h"
#include "platform/text_encoding.h"
#include "services/path_helpers.h"

namespace {

constexpr const char* kFallbackLanguage = "English";

}  // namespace

std::string LanguageSection::Get(std::string_view key) const {
  std::shared_lock guard(lock_);
  // The text is returned as a copy made under the lock, so a later Replace cannot change it in the
  // caller's hands.
  const auto found = entries_.find(key);
  return found == entries_.end() ? std::string() : found->second;
}

bool LanguageSection::Contains(std::string_view key) const {
  std::shared_lock guard(lock_);
  return entries_.find(key) != entries_.end();
}

LanguageSection::Entries LanguageSection::GetEntries() const {
  std::shared_lock guard(lock_);
  return entries_;
}

// The old entries leave through the parameter, which is destroyed after the guard, so freeing them
// does not hold up readers.
void LanguageSection::Replace(Entries entries) {
  std::unique_lock guard(lock_);
  entries_.swap(entries);
}

// Accepts a name only if it can serve as a single file name: "../x" fails on the slash, and "a..b"
// fails as well because any ".." is refused.
bool IsUsableLanguageName(std::string_view name) {
  if (name.empty() || CountUtf8Chars(name) > CLanguageManager::kMaxLanguageNameChars) return false;
  if (name.find_first_of("/\\") != std::string_view::npos) return false;
  if (name.find("..") != std::string_view::npos) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return IsValidUtf8(name);
}

CLanguageManager& CLanguageManager::Instance() {
  static CLanguageManager manager(GetProgramFolder());
  return manager;
}

CLanguageManager::CLanguageManager(std::string programFolder) {
  // Without a program folder nothing is read (never files of the working folder): English with
  // empty texts, so the windows keep their layouts' own.
  if (!programFolder.empty()) {
    configPath_ = programFolder + "config.ini";
    languageFolder_ = programFolder + "Languages" + "/";
  }
  // The order matters: the language name must be known before its file can be loaded.
  ReadDefaultLanguage();
  LoadLanguageList();
  LoadLanguageFile();
}

const LanguageSection& CLanguageManager::GetSection(std::string_view name) {
  std::lock_guard guard(lock_);
  // An unknown name gets an empty section, so callers always receive one, and a later load can
  // fill it.
  return languageTable_.try_emplace(std::string(name)).first->second;
}

std::string CLanguageManager::GetMessageText(std::string_view key) { return GetSection("Messages").Get(key); }

std::string CLanguageManager::GetCurrentLanguage() const {
  std::lock_guard guard(lock_);
  return currentLanguage_;
}

void CLanguageManager::ReadDefaultLanguage() {
  ProfileFile config;
  if (!configPath_.empty()) config.Load(configPath_);
  // Without a readable config, or without the entry, the fallback language is used.
  SetCurrentLanguage(config.GetValue("DefaultLanguage", "Default").value_or(kFallbackLanguage));
}

void CLanguageManager::SetCurrentLanguage(std::string name) {
  std::lock_guard guard(lock_);
  // The name becomes part of a path: one that could leave the language folder is not used.
  currentLanguage_ = IsUsableLanguageName(name) ? std::move(name) : kFallbackLanguage;
}

void CLanguageManager::LoadLanguageList() {
  ProfileFile config;
  if (configPath_.empty() || !config.Load(configPath_)) return;
  if (const ProfileSection* section = config.FindSection("Languages")) {
    for (const std::string& line : section->lines) AddLanguage(FirstUtf8Chars(line, kMaxLanguageListLineChars));
  }
}

void CLanguageManager::AddLanguage(std::string_view line) { languageList_.push_back(SplitProfileLine(line)); }

int CLanguageManager::LoadLanguageFile() {
  ProfileFile file;
  if (!languageFolder_.empty()) file.Load(languageFolder_ + GetCurrentLanguage() + ".ini");
  std::map<std::string, LanguageSection::Entries, std::less<>> loaded;
  // Keyed by the section found and the shortened name. A repeated heading leads to the same pair
  // and is skipped, while two long names that shorten to the same text are different sections and
  // merge into one.
  std::set<std::pair<const ProfileSection*, std::string>> taken;
  for (const ProfileSection& listed : file.Sections()) {
    const std::string name(FirstUtf8Chars(listed.name, kMaxSectionNameChars));
    // As the profile functions read a section: the first one of that name, letter case aside,
    // read once however often its name comes again.
    const ProfileSection* section = file.FindSection(listed.name);
    if (!taken.emplace(section, name).second) continue;
    LanguageSection::Entries& entries = loaded[name];
    for (const std::string& line : section->lines) {
      auto [key, text] = SplitProfileLine(FirstUtf8Chars(line, kMaxLanguageLineChars));
      entries.try_emplace(std::move(key), std::move(text));  // the first text of a key wins
    }
  }
  // Taken only after the file is parsed, so lookups wait for the exchange and not for the disk.
  std::lock_guard guard(lock_);
  for (auto& [name, section] : languageTable_) {
    const auto found = loaded.find(name);
    // A section the new file lacks is emptied, so no text of the previous language remains.
    section.Replace(found == loaded.end() ? LanguageSection::Entries() : std::move(found->second));
  }
  for (auto& [name, entries] : loaded) {
    auto [it, added] = languageTable_.try_emplace(name);
    // Sections already in the table were refilled above and their entries moved away; only new
    // ones are filled here.
    if (added) it->second.Replace(std::move(entries));
  }
  return 1;
}

// The name is written and then read back, so the language in use follows config.ini and not the
// argument. An unusable name writes nothing, and the configured language is simply loaded again.
int CLanguageManager::SetDefaultLanguage(std::string_view name) {
  if (!configPath_.empty() && IsUsableLanguageName(name)) WriteProfileString(configPath_, "DefaultLanguage", "Default", name);
  ReadDefaultLanguage();
  LoadLanguageFile();
  return 1;
}
