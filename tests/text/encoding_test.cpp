/*
 * Checks lenient decoding of byte streams in UTF-8, UTF-16 and UTF-32. One table feeds stream
 * starts to DetectByteOrderMark, a second feeds whole texts to DecodeCharacter, and a plain test
 * covers DecodeCharacter on input that may still grow. Both functions take an at_end flag: without
 * it a cut-off start gets no answer yet, with it the call must settle on one.
 */
#include "text/encoding.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace keldane {
namespace {

using namespace std::string_literals;

// `length` is compared only when `encoding` holds a value, so undecided rows leave it 0.
struct MarkCase {
  const char* name;
  std::string start;
  bool at_end;
  std::optional<TextEncoding> encoding;  // nullopt: undecided, more bytes needed
  std::size_t length;
};

class DetectByteOrderMarkTest : public ::testing::TestWithParam<MarkCase> {};

TEST_P(DetectByteOrderMarkTest, ChoosesLongestMarkOrWaits) {
  const MarkCase& c = GetParam();
  const std::optional<ByteOrderMark> mark = DetectByteOrderMark(c.start, c.at_end);
  // Both sides must agree on being decided before either is dereferenced; ASSERT leaves the test
  // here on a mismatch.
  ASSERT_EQ(mark.has_value(), c.encoding.has_value());
  if (!mark) return;
  EXPECT_EQ(mark->encoding, *c.encoding);
  EXPECT_EQ(mark->length, c.length);
}

// FF FE opens both the UTF-16LE and the UTF-32LE mark, so FF FE 00 stays undecided until a fourth
// byte comes: 00 makes it UTF-32LE with length 4, 'A' makes it UTF-16LE with length 2. The s
// suffix keeps the zero bytes, at which a plain literal's conversion to std::string would stop.
INSTANTIATE_TEST_SUITE_P(
    Starts, DetectByteOrderMarkTest,
    ::testing::Values(MarkCase{"Utf8Mark", "\xEF\xBB\xBF{"s, false, TextEncoding::Utf8, 3},
                      MarkCase{"Utf16LeMark", "\xFF\xFE{\0"s, false, TextEncoding::Utf16Le, 2},
                      MarkCase{"Utf16BeMark", "\xFE\xFF\0{"s, false, TextEncoding::Utf16Be, 2},
                      MarkCase{"Utf32LeMark", "\xFF\xFE\0\0"s, false, TextEncoding::Utf32Le, 4},
                      MarkCase{"Utf32BeMark", "\0\0\xFE\xFF"s, false, TextEncoding::Utf32Be, 4},
                      MarkCase{"NoMark", "{\"Type\""s, false, TextEncoding::Utf8, 0},
                      MarkCase{"NothingYet", ""s, false, std::nullopt, 0},
                      MarkCase{"EmptyStream", ""s, true, TextEncoding::Utf8, 0},
                      MarkCase{"PartialUtf8Mark", "\xEF\xBB"s, false, std::nullopt, 0},
                      MarkCase{"PartialUtf8MarkAtEnd", "\xEF\xBB"s, true, TextEncoding::Utf8, 0},
                      MarkCase{"Utf16LeOrUtf32Le", "\xFF\xFE\0"s, false, std::nullopt, 0},
                      MarkCase{"Utf16LeAtEnd", "\xFF\xFE\0"s, true, TextEncoding::Utf16Le, 2},
                      MarkCase{"Utf16LeThenNonZero", "\xFF\xFE\0A"s, false, TextEncoding::Utf16Le,
                               2},
                      MarkCase{"PartialUtf32BeMark", "\0\0\xFE"s, false, std::nullopt, 0},
                      MarkCase{"ZerosThenText", "\0A"s, false, TextEncoding::Utf8, 0}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return info.param.name; });

struct CharacterCase {
  const char* name;
  TextEncoding encoding;
  std::string bytes;
  std::vector<char32_t> decoded;  // decoded with at_end, character by character
};

class DecodeCharacterTest : public ::testing::TestWithParam<CharacterCase> {};

TEST_P(DecodeCharacterTest, DecodesLeniently) {
  const CharacterCase& c = GetParam();
  std::vector<char32_t> decoded;
  std::string_view rest = c.bytes;
  while (!rest.empty()) {
    const DecodedCharacter character = DecodeCharacter(c.encoding, rest, /*at_end=*/true);
    // A length of 0 would leave `rest` as it is and the loop would never end, so even a malformed
    // character must consume bytes.
    ASSERT_GT(character.length, 0u);
    decoded.push_back(character.code_point);
    rest.remove_prefix(character.length);
  }
  EXPECT_EQ(decoded, c.decoded);
}

// 3D D8 82 DE is the pair D83D DE82: 0x10000 + (0x3D << 10) + 0x282 = 0x1F682. A high surrogate
// followed by a letter costs one U+FFFD for its own two bytes only, so the letter still decodes.
INSTANTIATE_TEST_SUITE_P(
    Encodings, DecodeCharacterTest,
    ::testing::Values(
        CharacterCase{"Utf16Le", TextEncoding::Utf16Le, "A\0\xE9\0"s, {U'A', 0xE9}},
        CharacterCase{"Utf16Be", TextEncoding::Utf16Be, "\0A\x20\xAC"s, {U'A', 0x20AC}},
        CharacterCase{"Utf16SurrogatePair", TextEncoding::Utf16Le, "\x3D\xD8\x82\xDE"s, {0x1F682}},
        CharacterCase{"Utf16LoneLowSurrogate",
                      TextEncoding::Utf16Le,
                      "\x82\xDE"
                      "A\0"s,
                      {0xFFFD, U'A'}},
        CharacterCase{
            "Utf16HighSurrogateThenLetter", TextEncoding::Utf16Be, "\xD8\x3D\0A"s, {0xFFFD, U'A'}},
        CharacterCase{"Utf16HighSurrogateAtEnd", TextEncoding::Utf16Le, "\x3D\xD8"s, {0xFFFD}},
        CharacterCase{"Utf16OddByteAtEnd", TextEncoding::Utf16Le, "A\0B"s, {U'A', 0xFFFD}},
        CharacterCase{"Utf32Le", TextEncoding::Utf32Le, "\x82\xF6\x01\0A\0\0\0"s, {0x1F682, U'A'}},
        CharacterCase{"Utf32Be", TextEncoding::Utf32Be, "\0\0\0A"s, {U'A'}},
        CharacterCase{"Utf32BeyondUnicode", TextEncoding::Utf32Be, "\0\x11\0\0"s, {0xFFFD}},
        CharacterCase{"Utf32Surrogate", TextEncoding::Utf32Le, "\0\xD8\0\0"s, {0xFFFD}},
        CharacterCase{"Utf32ShortAtEnd", TextEncoding::Utf32Le, "A\0\0"s, {0xFFFD}},
        CharacterCase{"Utf8", TextEncoding::Utf8, "\xC3\xA9\xFF"s, {0xE9, 0xFFFD}}),
    [](const ::testing::TestParamInfo<CharacterCase>& info) { return info.param.name; });

// Length 0 asks for more bytes, whether half a code unit is there or a high surrogate with half of
// its partner.
TEST(DecodeCharacterTest, WaitsForCutOffCharactersUntilEnd) {
  EXPECT_EQ(DecodeCharacter(TextEncoding::Utf16Le, "A", false).length, 0u);
  EXPECT_EQ(DecodeCharacter(TextEncoding::Utf16Le, "\x3D\xD8\x82", false).length, 0u);
  // Without the s suffix the view would be empty instead of three bytes long.
  EXPECT_EQ(DecodeCharacter(TextEncoding::Utf32Be, "\0\0\0"s, false).length, 0u);
  EXPECT_EQ(DecodeCharacter(TextEncoding::Utf8, "\xE2\x82", false).length, 0u);
}

}  // namespace
}  // namespace keldane
