/*
 * Fills printf-style placeholders in language texts with typed arguments, without handing a
 * language text itself to printf. FormatTextLimited walks the text, ParsePlaceholder checks each
 * '%' and FillPlaceholder renders the next argument by its own kind, through PrintNumber for
 * numbers or PadText for text. A placeholder that does not suit its argument therefore still
 * yields readable text. PlaceholderKinds uses the same parser, so it reports just the placeholders
 * that formatting would recognise.
 */
#include "services/text_format.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "platform/text_encoding.h"

namespace {

// Bounds on what a language text may ask for; a wider request is shown as written.
constexpr int kMaxWidth = 256;
constexpr int kMaxPrecision = 64;

// The checked parts of one placeholder. A precision of -1 means that the text had no '.'; "%.f"
// gives precision 0, as in printf.
struct Placeholder {
  std::string flags;
  int width = -1;
  int precision = -1;
  char conversion = 0;
  size_t length = 0;  // characters of the placeholder in the text
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '0' || c == '#'; }

// Reads digits at *pos and moves past them; no digits at all count as 0. The limit is tested after
// each digit, so a long run of digits stops before it can overflow the int. On false the caller
// gives up the whole placeholder.
bool ReadNumber(std::string_view text, size_t* pos, int limit, int* value) {
  int number = 0;
  bool any = false;
  while (*pos < text.size() && text[*pos] >= '0' && text[*pos] <= '9') {
    number = number * 10 + (text[*pos] - '0');
    if (number > limit) return false;
    any = true;
    ++*pos;
  }
  *value = any ? number : 0;
  return true;
}

void SkipLengthPrefix(std::string_view text, size_t* pos) {
  // Longer prefixes stand before their own beginnings: with "h" first, "%hhd" would leave an 'h'
  // where the conversion is expected.
  static constexpr std::string_view kPrefixes[] = {"I64", "I32", "hh", "ll", "h", "l", "L", "z",
                                                   "j", "t", "q"};
  // The prefix can be dropped because each argument carries its own type, and PrintNumber is given
  // the length that fits the value.
  for (std::string_view prefix : kPrefixes) {
    if (text.substr(*pos, prefix.size()) == prefix) {
      *pos += prefix.size();
      return;
    }
  }
}

// The placeholder that starts at text[start] (a '%'), or nothing when it is not one we fill.
std::optional<Placeholder> ParsePlaceholder(std::string_view text, size_t start) {
  Placeholder spec;
  size_t pos = start + 1;
  while (pos < text.size() && IsFlag(text[pos]) && spec.flags.size() < 5) spec.flags += text[pos++];
  // A width past the limit, as in "%300d", makes this no placeholder, and the text is then shown
  // as written.
  if (!ReadNumber(text, &pos, kMaxWidth, &spec.width)) return std::nullopt;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    if (!ReadNumber(text, &pos, kMaxPrecision, &spec.precision)) return std::nullopt;
  }
  SkipLengthPrefix(text, &pos);
  // A '%' at the end of the text, as in "100%", arrives here and is no placeholder.
  if (pos >= text.size()) return std::nullopt;
  // Letters outside this list, such as 'n' or 'p', and the '*' width are refused, so they do not
  // reach snprintf.
  static constexpr std::string_view kConversions = "diuxXcCsSfFeEgG";
  if (kConversions.find(text[pos]) == std::string_view::npos) return std::nullopt;
  spec.conversion = text[pos];
  // Counts from the '%' through the conversion letter: "%-8.3lld" has length 8.
  spec.length = pos + 1 - start;
  return spec;
}

std::string CodePointToUtf8(uint64_t code) {
  // A zero code adds nothing, so no NUL gets into the text.
  if (code == 0) return {};
  // Surrogates and values past the Unicode range have no valid UTF-8 form and become the
  // replacement character U+FFFD; a "%c" filled with -1 ends here too.
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
  std::string out;
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    // Three bytes hold 4 + 6 + 6 bits: 0x20AC becomes E2 82 AC.
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// A number through a printf format that we built ourselves from checked parts.
template <typename T>
std::string PrintNumber(const Placeholder& spec, const char* length, char conversion, T value) {
  // The length and the conversion must match T, since snprintf reads the value by them: "ll" goes
  // with long long and an empty length with double. A width of 0 only adds a '0' flag, which has
  // no effect without a width.
  std::string format = "%" + spec.flags;
  if (spec.width >= 0) format += std::to_string(spec.width);
  if (spec.precision >= 0) format += "." + std::to_string(spec.precision);
  format += length;
  format += conversion;
  // The first call only measures. Its result leaves out the closing NUL, hence the extra byte in
  // the buffer; 0 is a valid result too, as for "%.0d" with the value 0.
  const int size = std::snprintf(nullptr, 0, format.c_str(), value);
  if (size <= 0) return {};
  std::vector<char> buffer(static_cast<size_t>(size) + 1);
  std::snprintf(buffer.data(), buffer.size(), format.c_str(), value);
  return std::string(buffer.data(), static_cast<size_t>(size));
}

// Precision cuts and width pads in characters, not bytes, so text beyond ASCII lines up as well.
// Padding is done with blanks, even when the '0' flag is set: "%-6s" with "abc" gives "abc" and
// three blanks.
std::string PadText(const Placeholder& spec, std::string_view text) {
  std::string out(spec.precision >= 0 ? FirstUtf8Chars(text, spec.precision) : text);
  const size_t chars = CountUtf8Chars(out);
  if (spec.width > 0 && chars < static_cast<size_t>(spec.width)) {
    const std::string pad(static_cast<size_t>(spec.width) - chars, ' ');
    out = spec.flags.find('-') != std::string::npos ? out + pad : pad + out;
  }
  return out;
}

std::string FillPlaceholder(const Placeholder& spec, const TextArg& arg) {
  const TextArg::Kind kind = arg.kind();
  switch (spec.conversion) {
    case 's':
    case 'S':
      return PadText(spec, arg.AsText());
    case 'c':
    case 'C':
      if (kind == TextArg::Kind::Text) return PadText(spec, FirstUtf8Chars(arg.AsText(), 1));
      return PadText(spec, CodePointToUtf8(arg.AsUnsigned()));
    case 'd':
    case 'i':
      // The argument's kind picks the format: an unsigned value is printed with 'u', so one of
      // 2^63 or more does not turn negative, and a real such as 2.5 is shown as "2.5" instead of
      // being cut to 2.
      if (kind == TextArg::Kind::Signed) return PrintNumber(spec, "ll", 'd', static_cast<long long>(arg.AsSigned()));
      if (kind == TextArg::Kind::Unsigned) return PrintNumber(spec, "ll", 'u', static_cast<unsigned long long>(arg.AsUnsigned()));
      return PadText(spec, arg.AsText());
    case 'u':
    case 'x':
    case 'X':
      // A negative number under "%u" keeps its sign, so -1 is shown as "-1"; under "%x" it is
      // shown as its 64-bit pattern, sixteen 'f'.
      if (kind == TextArg::Kind::Signed && arg.AsSigned() < 0 && spec.conversion == 'u') {
        return PrintNumber(spec, "ll", 'd', static_cast<long long>(arg.AsSigned()));
      }
      if (kind == TextArg::Kind::Signed || kind == TextArg::Kind::Unsigned) {
        return PrintNumber(spec, "ll", spec.conversion, static_cast<unsigned long long>(arg.AsUnsigned()));
      }
      return PadText(spec, arg.AsText());
    default:  // f F e E g G
      if (kind == TextArg::Kind::Text) return PadText(spec, arg.AsText());
      // Whole numbers are converted first, so "%.2f" with 3 gives "3.00".
      return PrintNumber(spec, "", spec.conversion, arg.AsReal());
  }
}

}  // namespace

TextArg::TextArg(std::u16string_view value) : kind_(Kind::Text), text_(Utf16ToUtf8(value)) {}

int64_t TextArg::AsSigned() const {
  switch (kind_) {
    case Kind::Signed: return signed_;
    case Kind::Unsigned: return static_cast<int64_t>(unsigned_);
    case Kind::Real: return static_cast<int64_t>(real_);
    default: return 0;
  }
}

uint64_t TextArg::AsUnsigned() const {
  switch (kind_) {
    case Kind::Signed: return static_cast<uint64_t>(signed_);
    case Kind::Unsigned: return unsigned_;
    // Converting a negative real to an unsigned type is undefined in C++, so it becomes 0.
    case Kind::Real: return real_ < 0 ? 0 : static_cast<uint64_t>(real_);
    default: return 0;
  }
}

double TextArg::AsReal() const {
  switch (kind_) {
    case Kind::Signed: return static_cast<double>(signed_);
    case Kind::Unsigned: return static_cast<double>(unsigned_);
    case Kind::Real: return real_;
    default: return 0;
  }
}

std::string TextArg::AsText() const {
  switch (kind_) {
    case Kind::Signed: return std::to_string(signed_);
    case Kind::Unsigned: return std::to_string(unsigned_);
    case Kind::Real: {
      char buffer[64];
      // "%g" keeps six significant digits, so 1234567.0 gives "1.23457e+06", and the result fits
      // the buffer.
      std::snprintf(buffer, sizeof buffer, "%g", real_);
      return buffer;
    }
    default: return text_;
  }
}

std::string FormatTextLimited(size_t maxChars, std::string_view languageText,
                              std::initializer_list<TextArg> args) {
  std::string out;
  const TextArg* next = args.begin();
  size_t pos = 0;
  while (pos < languageText.size()) {
    const size_t percent = languageText.find('%', pos);
    // Without a further '%' the count is larger than the rest of the text, and substr then takes
    // all of it.
    out.append(languageText.substr(pos, percent - pos));
    if (percent == std::string_view::npos) break;
    if (languageText.substr(percent, 2) == "%%") {
      out += '%';
      pos = percent + 2;
      continue;
    }
    const std::optional<Placeholder> spec = ParsePlaceholder(languageText, percent);
    if (!spec || next == args.end()) {
      // With no arguments left, a valid placeholder is copied whole; otherwise only the '%' is
      // copied, and what follows it is scanned as ordinary text.
      const size_t shown = spec ? spec->length : 1;
      out.append(languageText.substr(percent, shown));
      pos = percent + shown;
      continue;
    }
    // Only the language text is scanned, so a '%' inside an argument, such as a file name, is not
    // taken for a placeholder.
    out += FillPlaceholder(*spec, *next++);
    pos = percent + spec->length;
  }
  // Arguments without a placeholder are added at the end, so a translation that lacks one still
  // shows the value: "Done" with 5 gives "Done 5".
  for (; next != args.end(); ++next) {
    if (!out.empty()) out += ' ';
    out += next->AsText();
  }
  return std::string(FirstUtf8Chars(out, maxChars));
}

// Gives one letter per placeholder, in order, with related conversions merged: "%u of %s, 100%%"
// gives "ds". Two texts that take the same kinds of arguments in the same order give equal
// results.
std::string PlaceholderKinds(std::string_view languageText) {
  std::string kinds;
  for (size_t pos = languageText.find('%'); pos != std::string_view::npos;
       pos = languageText.find('%', pos)) {
    if (languageText.substr(pos, 2) == "%%") {
      pos += 2;
      continue;
    }
    const std::optional<Placeholder> spec = ParsePlaceholder(languageText, pos);
    if (!spec) {
      ++pos;
      continue;
    }
    switch (spec->conversion) {
      case 's': case 'S': kinds += 's'; break;
      case 'c': case 'C': kinds += 'c'; break;
      case 'd': case 'i': case 'u': case 'x': case 'X': kinds += 'd'; break;
      default: kinds += 'f'; break;
    }
    pos += spec->length;
  }
  return kinds;
}

std::string FormatText(std::string_view languageText, std::initializer_list<TextArg> args) {
  return FormatTextLimited(kMaxFormattedTextChars, languageText, args);
}

// Puts the line between the two halves of the text: "Saving %s to disk" with "a.txt" gives
// "Saving", "a.txt" and "to disk" on three lines. The line is inserted as it is, neither scanned
// for '%' nor cut.
std::string TextWithLineOfItsOwn(std::string_view languageText, const std::string& line,
                                 std::initializer_list<TextArg> rest) {
  // Only a plain "%s" marks the place; a form such as "%-5s" is not found here.
  const size_t at = languageText.find("%s");
  if (at == std::string_view::npos) return FormatText(languageText, {line});
  std::string before = FormatText(languageText.substr(0, at), {});
  // The arguments in rest fill the part after the line; the part before it is formatted without
  // any.
  std::string after = FormatText(languageText.substr(at + 2), rest);
  while (!before.empty() && before.back() == ' ') before.pop_back();
  const size_t start = after.find_first_not_of(' ');
  after.erase(0, start == std::string::npos ? after.size() : start);
  // An empty half brings no line break, so a text of just "%s" gives the line alone.
  return (before.empty() ? "" : before + "\n") + line + (after.empty() ? "" : "\n" + after);
}
