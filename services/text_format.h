#pragma once
// The one formatter for language texts that carry values. A language text is user-editable, so
// it is never handed to printf: its placeholders are read here and filled from typed values.
//
// Understood: %% and %[-+ 0#][width][.precision][length]conversion with the conversions
// d i u x X c C s S f F e E g G and the length prefixes h hh l ll L z j t I32 I64. %s, %S and
// %ls all take a text (the program's texts are UTF-8); %I64u and %lld take 64-bit numbers.
// A placeholder without a value, or one it does not understand (%n, %p, %*d ...), is shown as
// written; a value without a placeholder is appended after a blank; a value of the other kind
// (a number for %s, a text for %d) is shown in its natural form. Nothing is ever read that was
// not passed.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

class TextArg {
 public:
  enum class Kind { Signed, Unsigned, Real, Text };

  TextArg(int value) : kind_(Kind::Signed), signed_(value) {}
  TextArg(long value) : kind_(Kind::Signed), signed_(value) {}
  TextArg(long long value) : kind_(Kind::Signed), signed_(value) {}
  TextArg(unsigned value) : kind_(Kind::Unsigned), unsigned_(value) {}
  TextArg(unsigned long value) : kind_(Kind::Unsigned), unsigned_(value) {}
  TextArg(unsigned long long value) : kind_(Kind::Unsigned), unsigned_(value) {}
  TextArg(double value) : kind_(Kind::Real), real_(value) {}
  TextArg(char value) : kind_(Kind::Signed), signed_(static_cast<unsigned char>(value)) {}
  TextArg(char16_t value) : kind_(Kind::Unsigned), unsigned_(value) {}
  TextArg(const char* value) : kind_(Kind::Text), text_(value ? value : "") {}
  TextArg(std::string_view value) : kind_(Kind::Text), text_(value) {}
  TextArg(const std::string& value) : kind_(Kind::Text), text_(value) {}
  TextArg(std::u16string_view value);
  TextArg(const std::u16string& value) : TextArg(std::u16string_view(value)) {}
  TextArg(const char16_t* value) : TextArg(std::u16string_view(value ? value : u"")) {}

  Kind kind() const { return kind_; }
  int64_t AsSigned() const;
  uint64_t AsUnsigned() const;
  double AsReal() const;
  // The value in its natural form: a text as it is, a number in decimal.
  std::string AsText() const;

 private:
  Kind kind_;
  int64_t signed_ = 0;
  uint64_t unsigned_ = 0;
  double real_ = 0;
  std::string text_;
};

// The placeholders of a language text, one letter each, in order: 's' a text, 'd' a whole
// number, 'c' a character, 'f' a real number (what a caller must pass, and a check of a
// translation against the English text).
std::string PlaceholderKinds(std::string_view languageText);

// The longest result, in characters, of FormatText (the windows' labels hold no more).
constexpr size_t kMaxFormattedTextChars = 1024;

// languageText with its placeholders filled, cut at kMaxFormattedTextChars characters.
std::string FormatText(std::string_view languageText, std::initializer_list<TextArg> args);
// The same with a limit of the caller's (the disk rows and the checked-files summary use less).
std::string FormatTextLimited(size_t maxChars, std::string_view languageText,
                              std::initializer_list<TextArg> args);
// The text of `key` that counts `count` things: its singular form, the key with "One" after it
// ("1 file was found"), for a count of 1 where the language has one; the key's own otherwise.
template <typename Lookup>
auto CountedText(const Lookup& lookup, std::string_view key, uint64_t count) -> decltype(lookup(key)) {
  if (count == 1) {
    auto one = lookup(std::string(key) + "One");
    if (!one.empty()) return one;
  }
  return lookup(key);
}

// `languageText` whose first %s takes `line` on a line of its own (a folder, which word wrap
// would otherwise break at a "/"), and whose later placeholders take `rest`; the blanks around
// that line go.
std::string TextWithLineOfItsOwn(std::string_view languageText, const std::string& line,
                                 std::initializer_list<TextArg> rest);
