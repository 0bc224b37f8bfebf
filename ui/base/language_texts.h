#pragma once

#include <functional>
#include <string>
#include <string_view>

// The windows' one road to the language tables. Everything in ui/ asks here, so a change of
// the language manager's shape touches this file alone. UI thread only.
std::string GetLanguageText(std::string_view section, std::string_view key);

// Replaces where the texts come from (the gallery and the window tests fill their own table);
// an empty function goes back to the language manager.
using LanguageLookup = std::function<std::string(std::string_view section, std::string_view key)>;
void SetLanguageLookup(LanguageLookup lookup);
