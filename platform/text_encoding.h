#pragma once
// The one conversion module of the program: text is UTF-8 in std::string everywhere; UTF-16
// appears only in fields that disks and stored files hold, and FAT short names use the legacy
// single-byte OEM code page (437).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-16 (little-endian code units as read from a disk) to UTF-8. Unpaired surrogates become
// U+FFFD so that a damaged name still converts.
std::string Utf16ToUtf8(const char16_t* units, size_t count);
std::string Utf16ToUtf8(std::u16string_view units);

// UTF-16LE bytes straight from a disk buffer (may be unaligned): count is in code units.
std::string Utf16LeBytesToUtf8(const uint8_t* bytes, size_t count);

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Code page 437 bytes (FAT short names) to UTF-8; byte 0 ends the text.
std::string OemToUtf8(const uint8_t* bytes, size_t count);

// The longest prefix of text of at most maxBytes bytes that ends at a character boundary.
std::string_view TruncateUtf8(std::string_view text, size_t maxBytes);

// The number of characters of a UTF-8 text, and its first maxChars characters.
size_t CountUtf8Chars(std::string_view text);
std::string_view FirstUtf8Chars(std::string_view text, size_t maxChars);

// Fills a fixed char field: the text truncated at a character boundary to fieldSize - 1 bytes,
// then NUL bytes to the end of the field.
void CopyToCharField(char* field, size_t fieldSize, std::string_view text);

// The text of a fixed char field up to its first NUL, never reading past fieldSize.
std::string CharFieldToString(const char* field, size_t fieldSize);

// Lower-cases letters the way the system's list lookups expect (not only ASCII).
std::string Utf8ToLower(std::string_view text);

bool IsValidUtf8(std::string_view text);
