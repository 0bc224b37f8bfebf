/*
 * Gives message texts, sizes and file names as plain strings; messages come from the language
 * manager if its header exists at compile time, else they are empty.
 */
#include "ui/sources/source_services.h"

#include <cstdio>

#if __has_include("services/language_manager.h")
#include "services/language_manager.h"
#define CORV_HAVE_LANGUAGE_MANAGER 1
#endif

std::string MessageText(std::string_view key) {
#ifdef CORV_HAVE_LANGUAGE_MANAGER
  return CLanguageManager::Instance().GetSection("Messages").Get(key);
#else
  (void)key;
  return {};
#endif
}

// The program's size text: two decimals with the largest unit that the count reaches.
std::string SizeText(uint64_t bytes) {
  static constexpr struct {
    int shift;
    const char* unit;
  } kUnits[] = {{40, " TB"}, {30, " GB"}, {20, " MB"}, {10, " KB"}};
  char text[64];
  // Units run from large to small and the first one reached wins: 1536 gives "1.50 KB", 1023 falls
  // through to "1023 Bytes".
  for (const auto& u : kUnits) {
    if (bytes >= (uint64_t{1} << u.shift)) {
      std::snprintf(text, sizeof text, "%.2f%s",
                    static_cast<double>(bytes) / static_cast<double>(uint64_t{1} << u.shift),
                    u.unit);
      return text;
    }
  }
  return std::to_string(bytes) + " Bytes";
}

std::string FileNameOf(std::string_view path) {
  // A path that ends in a separator gives an empty name.
  const size_t slash = path.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}
