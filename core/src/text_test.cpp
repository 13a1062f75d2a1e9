/*
 * Checks the text helpers on fixed inputs: each table row gives the expected lower_unicode,
 * lower_ascii and trim_unicode_whitespace results, and single assertions cover the rest.
 */
#include "text.h"

#include <gtest/gtest.h>

namespace pictavor {
namespace {

TEST(Text, LowerCasingTrimmingAndRepair) {
  struct Case {
    std::string input;
    std::string lower_unicode;
    std::string lower_ascii;
    std::string trimmed;
  };
  // "ΣΑΣ" gives "σας", so the final sigma is cased by context. For "\xff" "A", lower_unicode
  // repairs the byte to U+FFFD, while lower_ascii keeps it. U+00A0, U+3000 and U+2028 count as
  // whitespace.
  const Case cases[] = {
      {"IMG_0001.CR3", "img_0001.cr3", "img_0001.cr3", "IMG_0001.CR3"},
      {"ÉTÉ", "été", "ÉtÉ", "ÉTÉ"},
      {"ΣΑΣ", "σας", "ΣΑΣ", "ΣΑΣ"},
      {"\u00a0 x \u3000\u2028", "\u00a0 x \u3000\u2028", "\u00a0 x \u3000\u2028", "x"},
      {"\xff" "A", "\uFFFD" "a", "\xff" "a", "\xff" "A"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(lower_unicode(c.input), c.lower_unicode);
    EXPECT_EQ(lower_ascii(c.input), c.lower_ascii);
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.trimmed);
  }
  EXPECT_EQ(trim_unicode_whitespace_end(" a "), " a");
  // Two names that differ only in invalid bytes stay two keys.
  EXPECT_EQ(lower_unicode_keeping_bytes("IMG\xff\xC3\x89" "A"), "img\xff\xC3\xA9" "a");
  // A lead byte cut off at the end, \xc3, is kept raw instead of becoming U+FFFD.
  EXPECT_EQ(lower_unicode_keeping_bytes("\xfe" "A\xc3"), "\xfe" "a\xc3");
  EXPECT_EQ(lower_unicode_keeping_bytes("\xC3\x89T\xC3\x89"), lower_unicode("\xC3\x89T\xC3\x89"));
  EXPECT_EQ(lower_unicode_keeping_bytes(""), "");
  EXPECT_EQ(utf8_lossy(std::string("a\xc3(b\xe2\x82", 6)), "a\uFFFD(b\uFFFD");
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace pictavor
