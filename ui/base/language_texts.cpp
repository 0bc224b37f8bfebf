#include "ui/base/language_texts.h"

#include "services/language_manager.h"

namespace {

LanguageLookup& OverrideLookup() {
  static LanguageLookup lookup;
  return lookup;
}

std::string FromLanguageManager(std::string_view section, std::string_view key) {
  return CLanguageManager::Instance().GetSection(section).Get(key);
}

}  // namespace

std::string GetLanguageText(std::string_view section, std::string_view key) {
  const LanguageLookup& lookup = OverrideLookup();
  return lookup ? lookup(section, key) : FromLanguageManager(section, key);
}

void SetLanguageLookup(LanguageLookup lookup) { OverrideLookup() = std::move(lookup); }
