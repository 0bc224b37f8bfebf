// Language files are user-editable: every line of one is parsed as a profile file and used as a
// format with values of every kind, as the windows use them.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/profile_file.h"
#include "services/text_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ProfileFile file;
  file.Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const ProfileSection& section : file.Sections()) {
    for (const std::string& line : section.lines) {
      const auto [key, text] = SplitProfileLine(line);
      PlaceholderKinds(text);
      FormatText(text, {"C:", 42, uint64_t{1} << 40, -1.5, 'x', std::u16string_view(u"\u00e9")});
      FormatText(text, {});
      file.GetValue(section.name, key);
    }
  }
  return 0;
}
