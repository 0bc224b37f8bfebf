/*
 * Answers text lookups from the function set by SetLanguageLookup or, while none is set, from the
 * language manager.
 */
#include "ui/base/language_texts.h"

#include "services/language_manager.h"

namespace {

// Built on first use, so it exists even for a caller running during static initialisation.
LanguageLookup& OverrideLookup() {
  static LanguageLookup lookup;
  return lookup;
}

}  // namespace

LanguageTexts GetLanguageSection(std::string_view section) {
  const LanguageLookup& lookup = OverrideLookup();
  return lookup ? lookup(section) : CLanguageManager::Instance().GetSection(section).GetEntries();
}

std::string GetLanguageText(std::string_view section, std::string_view key) {
  if (!OverrideLookup()) return CLanguageManager::Instance().GetSection(section).Get(key);
  // Keeps the returned map alive while `found` points into it.
  const LanguageTexts texts = OverrideLookup()(section);
  const auto found = texts.find(key);
  return found == texts.end() ? std::string() : found->second;
}

void SetLanguageLookup(LanguageLookup lookup) { OverrideLookup() = std::move(lookup); }
