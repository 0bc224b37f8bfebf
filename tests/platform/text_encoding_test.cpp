/*
 * Compares literal inputs with byte-exact results for the UTF-8, UTF-16 and code page 437
 * conversions, lower-casing, validity and truncation, with no state shared between the tests.
 */
#include <gtest/gtest.h>

#include "platform/text_encoding.h"

namespace {

TEST(TextEncoding, Utf16ToUtf8HandlesPairsAndDamage) {
  const char16_t ok[] = {u'F', 0x0444, 0x65E5, 0xD83D, 0xDCF7};  // F ф 日 📷
  EXPECT_EQ(Utf16ToUtf8(ok, 5), "F\xD1\x84\xE6\x97\xA5\xF0\x9F\x93\xB7");
  const char16_t lone[] = {0xD83D, u'x', 0xDCF7};
  // Each half of a pair without its partner becomes one U+FFFD (EF BF BD); the x between them
  // survives.
  EXPECT_EQ(Utf16ToUtf8(lone, 3), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  const uint8_t le[] = {0x44, 0x04, 0x41, 0x00};
  // The count is in 16-bit units: 2 for these four bytes.
  EXPECT_EQ(Utf16LeBytesToUtf8(le, 2), "\xD1\x84" "A");
  EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16("日本語 photo 📷")), "日本語 photo 📷");
}

TEST(TextEncoding, ShortNamesUseCodePage437) {
  const uint8_t name[] = {'C', 0x80, 0x94, 0xE1, 0};
  EXPECT_EQ(OemToUtf8(name, sizeof name), "CÇöß");
}

TEST(TextEncoding, LowerCaseAndValidity) {
  EXPECT_EQ(Utf8ToLower("PHOTO.JPG"), "photo.jpg");
  EXPECT_EQ(Utf8ToLower("ФОТО.Jpg"), "фото.jpg");
  EXPECT_TRUE(IsValidUtf8("日本語"));
  EXPECT_FALSE(IsValidUtf8("\xC3"));
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));  // encoded surrogate
  // 日 needs three bytes after the one of a, 4 in all, so at 3 it is dropped whole.
  EXPECT_EQ(std::string(TruncateUtf8("a日", 3)), "a");
}

}  // namespace
