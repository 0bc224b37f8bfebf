#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

// The windows' one road to the language tables. Everything in ui/ asks here, so a change of
// the language manager's shape touches this file alone. UI thread only.
using LanguageTexts = std::map<std::string, std::string, std::less<>>;

// Every key of a section with its text, in key order; empty for a section the file lacks.
LanguageTexts GetLanguageSection(std::string_view section);
// One text; empty when the key is missing.
std::string GetLanguageText(std::string_view section, std::string_view key);

// Replaces where the sections come from (the gallery and the window tests fill their own
// table); an empty function goes back to the language manager.
using LanguageLookup = std::function<LanguageTexts(std::string_view section)>;
void SetLanguageLookup(LanguageLookup lookup);
