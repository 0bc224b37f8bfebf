// Names from disks arrive as arbitrary UTF-16 and code-page bytes.
#include <cstddef>
#include <cstdint>

#include "platform/text_encoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length is in UTF-16 units, so an odd last byte is left out: 5 bytes give 2 units.
  const std::string utf8 = Utf16LeBytesToUtf8(data, size / 2);
  if (!IsValidUtf8(utf8)) __builtin_trap();
  const std::string lower = Utf8ToLower(utf8);
  (void)Utf8ToUtf16(lower);
  const std::string oem = OemToUtf8(data, size);
  char field[260];
  CopyToCharField(field, sizeof field, oem);
  // Text longer than the field must not be cut inside a multi-byte character.
  if (!IsValidUtf8(CharFieldToString(field, sizeof field))) __builtin_trap();
  (void)Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
