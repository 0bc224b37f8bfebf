#include "ui/base/language_texts.h"

#if __has_include("services/language_manager.h")
#include "services/language_manager.h"
#define CORV_HAVE_LANGUAGE_MANAGER 1
#endif

namespace {

LanguageLookup& OverrideLookup() {
  static LanguageLookup lookup;
  return lookup;
}

std::string FromLanguageManager([[maybe_unused]] std::string_view section,
                                [[maybe_unused]] std::string_view key) {
#ifdef CORV_HAVE_LANGUAGE_MANAGER
  return CLanguageManager::Instance().GetSection(section).Get(key);
#else
  return {};
#endif
}

}  // namespace

std::string GetLanguageText(std::string_view section, std::string_view key) {
  const LanguageLookup& lookup = OverrideLookup();
  return lookup ? lookup(section, key) : FromLanguageManager(section, key);
}

void SetLanguageLookup(LanguageLookup lookup) { OverrideLookup() = std::move(lookup); }
