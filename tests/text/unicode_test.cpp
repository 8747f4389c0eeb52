/*
 * Checks the conversions between code points, UTF-8 and UTF-16, on well-formed text and on
 * malformed input, which must turn into U+FFFD rather than fail. AppendUtf8 and EncodeUtf16 are
 * tried on single code points, ToUtf16 on whole texts, and DecodeUtf8Character on cut-off
 * sequences with and without more input to come.
 */
#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace keldane {
namespace {

struct AppendCase {
  char32_t code_point;
  std::string utf8;
};

// 0x7FF is the last code point that fits two bytes and 0x800 the first that takes three, so this
// pair of rows catches a limit that is off by one.
TEST(AppendUtf8Test, WritesShortestFormAndReplacesNonCharacters) {
  const AppendCase cases[] = {
      {U'A', "A"},
      {0x00, std::string(1, '\0')},
      {0xE9, "\xC3\xA9"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFD, "\xEF\xBF\xBD"},
      {0x1F682, "\xF0\x9F\x9A\x82"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0xD800, "\xEF\xBF\xBD"},    // surrogate
      {0x110000, "\xEF\xBF\xBD"},  // beyond Unicode
  };
  for (const AppendCase& c : cases) {
    // The leading x shows that AppendUtf8 adds to the string instead of replacing it.
    std::string out = "x";
    AppendUtf8(out, c.code_point);
    EXPECT_EQ(out, "x" + c.utf8) << "U+" << std::hex << static_cast<unsigned>(c.code_point);
  }
}

struct ToUtf16Case {
  const char* name;
  std::string utf8;
  std::u16string units;
};

// In StandardExample, F1 80 80, E1 80 and C2 each break off before the next byte and give one
// U+FFFD apiece, then 62 decodes as b. ED A0 80 gives three, because A0 cannot follow ED and each
// byte then fails by itself.
class ToUtf16Test : public ::testing::TestWithParam<ToUtf16Case> {};

TEST_P(ToUtf16Test, DecodesLenientlyToCodeUnits) {
  EXPECT_EQ(ToUtf16(GetParam().utf8), GetParam().units);
}

// Malformed input follows the maximal-subpart practice: one U+FFFD for each
// longest prefix of a would-be sequence, decoding going on at the byte that
// broke it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ToUtf16Test,
    ::testing::Values(ToUtf16Case{"Empty", "", u""}, ToUtf16Case{"Ascii", "Tr41n", u"Tr41n"},
                      ToUtf16Case{"TwoAndThreeByte", "\xC3\xA9\xE2\x82\xAC", u"\u00E9\u20AC"},
                      ToUtf16Case{"AboveBmpIsSurrogatePair", "\xF0\x9F\x9A\x82", u"\xD83D\xDE82"},
                      ToUtf16Case{"StrayContinuationBytes",
                                  "a\x80\xBF"
                                  "b",
                                  u"a\uFFFD\uFFFDb"},
                      ToUtf16Case{"OverlongTwoByte", "\xC0\x80", u"\uFFFD\uFFFD"},
                      ToUtf16Case{"OverlongThreeByte", "\xE0\x80\x80", u"\uFFFD\uFFFD\uFFFD"},
                      ToUtf16Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
                      ToUtf16Case{"BeyondUnicode", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
                      ToUtf16Case{"InvalidLeadBytes", "\xF5\xFF", u"\uFFFD\uFFFD"},
                      ToUtf16Case{"TruncatedSequenceIsOneReplacement",
                                  "\xE2\x82"
                                  "a",
                                  u"\uFFFDa"},
                      ToUtf16Case{"TruncatedAtEnd", "a\xF0\x9F\x9A", u"a\uFFFD"},
                      // The example of the Unicode standard's table 3-8.
                      ToUtf16Case{"StandardExample",
                                  "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                                  u"a\uFFFD\uFFFD\uFFFDb\uFFFDc\uFFFD\uFFFDd"}),
    [](const ::testing::TestParamInfo<ToUtf16Case>& info) { return info.param.name; });

TEST(DecodeUtf8CharacterTest, WaitsForTheRestOfACharacterUnlessAtEnd) {
  const std::string partial = "\xF0\x9F\x9A";
  EXPECT_EQ(DecodeUtf8Character(partial, /*at_end=*/false).length, 0u);

  // With no more input the three bytes count as one malformed character, so a caller that advances
  // by `length` reaches the end.
  const DecodedCharacter at_end = DecodeUtf8Character(partial, /*at_end=*/true);
  EXPECT_EQ(at_end.code_point, kReplacementCharacter);
  EXPECT_EQ(at_end.length, 3u);

  // A byte that cannot continue the sequence settles it without more input.
  const DecodedCharacter broken = DecodeUtf8Character(
      "\xF0\x9F"
      "a",
      /*at_end=*/false);
  EXPECT_EQ(broken.code_point, kReplacementCharacter);
  // Only F0 9F is consumed; the letter is left for the next call.
  EXPECT_EQ(broken.length, 2u);
}

// 0x10FFFF - 0x10000 = 0xFFFFF, whose upper and lower ten bits are both 0x3FF: 0xD800 + 0x3FF =
// 0xDBFF and 0xDC00 + 0x3FF = 0xDFFF.
TEST(EncodeUtf16Test, SplitsCharactersAboveBmpIntoSurrogates) {
  char16_t units[2];
  ASSERT_EQ(EncodeUtf16(0x10FFFF, units), 2u);
  EXPECT_EQ(units[0], 0xDBFF);
  EXPECT_EQ(units[1], 0xDFFF);
  ASSERT_EQ(EncodeUtf16(0xFFFF, units), 1u);
  EXPECT_EQ(units[0], 0xFFFF);
  ASSERT_EQ(EncodeUtf16(0xDC00, units), 1u);
  EXPECT_EQ(units[0], 0xFFFD);
}

}  // namespace
}  // namespace keldane
