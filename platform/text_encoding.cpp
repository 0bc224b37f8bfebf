/*
 * Converts text between UTF-8, UTF-16 and code page 437, and cuts, counts, lower-cases and checks
 * UTF-8. Conversions go through single code points: DecodeUtf8 reads one from UTF-8 and AppendUtf8
 * writes one, and both put U+FFFD in place of what is invalid, so damaged input never stops a
 * conversion. The cutting and counting functions do not decode; they only tell continuation bytes
 * (10xxxxxx) from the others. The one shared state is a locale created on first use.
 */
#include "platform/text_encoding.h"

#include <clocale>
#include <cstring>
#include <cwctype>
#include <locale.h>

namespace {

// Also what DecodeUtf8 returns on failure, so a caller that must tell a failure from a real U+FFFD
// looks at how far pos moved: one byte for a failure, three for the character.
constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form; replacing them first keeps everything
  // appended here valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // Three bytes carry 4 + 6 + 6 bits: U+20AC becomes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 character at text[pos]; advances pos; invalid input yields U+FFFD and
// consumes one byte.
char32_t DecodeUtf8(std::string_view text, size_t& pos) {
  // The caller must make sure that pos < text.size(); there is no check here.
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  // The smallest value that needs this length. C0 AF would decode to 0x2F, below 0x80, and is
  // refused as overlong, so that '/' has only one spelling.
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return kReplacement;
  }
  // A sequence cut off by the end of the text fails before any byte past it is read.
  if (pos + len > text.size()) {
    ++pos;
    return kReplacement;
  }
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    if ((b & 0xC0) != 0x80) {
      // Moving one byte, not i, lets the byte that broke the sequence be decoded in its own right:
      // C3 41 gives U+FFFD and then 'A'.
      ++pos;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// unitAt(i) supplies code unit i, so arrays of char16_t and unaligned disk bytes share the same
// surrogate handling.
template <typename UnitAt>
std::string Utf16ToUtf8Impl(size_t count, UnitAt unitAt) {
  std::string out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t u = unitAt(i);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < count) {
      const char32_t lo = unitAt(i + 1);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The
        // extra ++i skips the low half just used.
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++i;
        continue;
      }
    }
    // A surrogate without its partner arrives here too, and AppendUtf8 turns it into U+FFFD.
    AppendUtf8(out, u);
  }
  return out;
}

// Indexed by byte - 0x80, so the order of the entries matters and there must be exactly 128.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

locale_t Utf8Locale() {
  // Created once and kept for the life of the process, independent of the program's own locale. It
  // is zero when the system has no C.UTF-8, which Utf8ToLower checks for.
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

std::string Utf16ToUtf8(const char16_t* units, size_t count) {
  if (units == nullptr) return {};
  return Utf16ToUtf8Impl(count, [units](size_t i) { return static_cast<char32_t>(units[i]); });
}

std::string Utf16ToUtf8(std::u16string_view units) { return Utf16ToUtf8(units.data(), units.size()); }

std::string Utf16LeBytesToUtf8(const uint8_t* bytes, size_t count) {
  if (bytes == nullptr) return {};
  return Utf16ToUtf8Impl(count, [bytes](size_t i) {
    // Building the unit from two bytes works at any address and on any host byte order; 2 * count
    // bytes must be readable.
    return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  });
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = DecodeUtf8(text, pos);
    if (cp >= 0x10000) {
      // The reverse of the pairing above: 0x1F600 - 0x10000 is 0xF600, whose upper bits give D83D
      // and lower ten bits DE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string OemToUtf8(const uint8_t* bytes, size_t count) {
  std::string out;
  if (bytes == nullptr) return out;
  for (size_t i = 0; i < count && bytes[i] != 0; ++i) {
    const uint8_t b = bytes[i];
    AppendUtf8(out, b < 0x80 ? static_cast<char32_t>(b) : static_cast<char32_t>(kCp437High[b - 0x80]));
  }
  return out;
}

std::string_view TruncateUtf8(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte dropped, and it exists because the text is longer than maxBytes.
  // For 61 C3 A9 cut to 2, it is the continuation byte A9, so end steps back to 1 and only "a" is
  // kept.
  size_t end = maxBytes;
  // Step back over continuation bytes so the cut never splits a character.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

size_t CountUtf8Chars(std::string_view text) {
  size_t count = 0;
  // Counts the bytes that start a character. Nothing is validated, so a stray continuation byte
  // counts as nothing.
  for (unsigned char c : text) count += (c & 0xC0) != 0x80;
  return count;
}

std::string_view FirstUtf8Chars(std::string_view text, size_t maxChars) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Stops at the start of the first character too many, so the one before it is kept whole;
    // maxChars 0 gives an empty view for valid text.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == maxChars) return text.substr(0, i);
  }
  return text;
}

void CopyToCharField(char* field, size_t fieldSize, std::string_view text) {
  if (field == nullptr || fieldSize == 0) return;
  // The byte held back guarantees a closing NUL, and the memset below also clears what an earlier,
  // longer text left in the field.
  const std::string_view kept = TruncateUtf8(text, fieldSize - 1);
  std::memcpy(field, kept.data(), kept.size());
  std::memset(field + kept.size(), 0, fieldSize - kept.size());
}

std::string CharFieldToString(const char* field, size_t fieldSize) {
  if (field == nullptr) return {};
  const void* nul = std::memchr(field, 0, fieldSize);
  // A field filled to its last byte has no NUL and is taken whole.
  const size_t len = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : fieldSize;
  return std::string(field, len);
}

std::string Utf8ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const locale_t loc = Utf8Locale();
  size_t pos = 0;
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++pos;
      continue;
    }
    const size_t start = pos;
    const char32_t cp = DecodeUtf8(text, pos);
    if (cp == kReplacement || loc == static_cast<locale_t>(0)) {
      // Invalid bytes are copied as they are, not replaced, so two differently damaged names stay
      // different. Without the locale, non-ASCII characters pass unchanged as well.
      out.append(text.substr(start, pos - start));
      continue;
    }
    // The lower-case form may take a different number of bytes, so offsets into text need not fit
    // the result.
    AppendUtf8(out, static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)));
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    if (DecodeUtf8(text, pos) == kReplacement) {
      // A literal U+FFFD is valid; a decoding failure consumed exactly one byte.
      if (pos - start != 3) return false;
    }
  }
  return true;
}
