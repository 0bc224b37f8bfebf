/*
 * Pins how FormatText fills printf-like placeholders from typed values. Text and values that do
 * not match must still give readable output, so the tests also cover leftovers, wrong types,
 * cutting and the summary made by PlaceholderKinds.
 */
#include "services/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>

TEST(FormatText, FillsTheFormatsTheTextsUse) {
  // This is 4294967396, which would print as 100 if a 64-bit placeholder were cut to 32 bits.
  const uint64_t fourGigPlus100 = (uint64_t{1} << 32) + 100;
  EXPECT_EQ(FormatText("%s %d%%", {"Progress:", 42}), "Progress: 42%");
  EXPECT_EQ(FormatText("%s %I64u / %I64u", {"Sectors:", fourGigPlus100, uint64_t{1} << 40}),
            "Sectors: 4294967396 / 1099511627776");
  EXPECT_EQ(FormatText("%lld and %llu", {int64_t{-5}, fourGigPlus100}), "-5 and 4294967396");
  EXPECT_EQ(FormatText("%.2f KB", {1.5}), "1.50 KB");
  EXPECT_EQ(FormatText("Partition %c:", {'C'}), "Partition C:");
  // A character given to a number placeholder prints its code, 67 for C.
  EXPECT_EQ(FormatText("Partition %d", {'C'}), "Partition 67");
  // Wide and narrow text are both accepted by the wide placeholders, and the result is UTF-8.
  EXPECT_EQ(FormatText("%S and %ls", {std::u16string_view(u"wide \u00e9"), "narrow"}), "wide \u00e9 and narrow");
  EXPECT_EQ(FormatText("[%5d|%-4s|%03d]", {42, "ab", 7}), "[   42|ab  |007]");
  EXPECT_EQ(FormatText("Checked: %s in %d files", {"1.50 KB", 3}), "Checked: 1.50 KB in 3 files");
}

TEST(FormatText, FaultyTextsShowTextAndValues) {
  struct Case {
    const char* text;
    std::initializer_list<TextArg> args;
    const char* shown;
  };
  // A placeholder that cannot be filled stays as written, and values left over are appended, each
  // after a space. In the third row nothing takes the 1, so it ends up at the end.
  const Case cases[] = {
      {"%s of %s", {"one"}, "one of %s"},                         // a placeholder without value
      {"Found", {12, "x"}, "Found 12 x"},                          // values without placeholder
      {"%n%p%*d", {1}, "%n%p%*d 1"},                               // placeholders never filled
      {"%d files", {"many"}, "many files"},                        // a text for a number
      {"%s files", {17}, "17 files"},                              // a number for a text
      {"100%", {}, "100%"},                                        // a lone percent
      {"%999999999d", {5}, "%999999999d 5"},                       // a width beyond reason
      {"%.99999f", {1.0}, "%.99999f 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatTextLimited(4096, c.text, c.args), c.shown);
  }
}

TEST(FormatText, CutsLongResultsAtACharacterBoundary) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "\u00e9";
  const std::string shown = FormatText(text, {});
  // The limit counts characters, not bytes: each one here takes two bytes in UTF-8, so the size is
  // twice the limit.
  EXPECT_EQ(shown.size(), kMaxFormattedTextChars * 2);
  EXPECT_EQ(FormatTextLimited(3, "%s", {"\u00e9\u00e9\u00e9\u00e9"}), "\u00e9\u00e9\u00e9");
}

TEST(FormatText, PlaceholderKinds) {
  EXPECT_EQ(PlaceholderKinds("Checked: %s in %d files (100%%)"), "sd");
  // Length and precision are dropped and variants fold together: %I64u counts as d and %S as s,
  // while %n and %% add nothing.
  EXPECT_EQ(PlaceholderKinds("%c: %I64u %.2f %S %n"), "cdfs");
  EXPECT_EQ(PlaceholderKinds("plain"), "");
}
