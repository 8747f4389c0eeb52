/*
 * Checks ParseJson and the strict readers that turn a JsonValue into a C++ type. Parsing must
 * refuse malformed text with a DecodeError that gives a position but none of the input, and must
 * keep some valid but unusable values for the readers to refuse later. The first half covers the
 * parser, with a parameterized suite for bad texts; the tables at the end cover which JSON types
 * each reader accepts.
 */
#include "protocol/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/decode_error.h"

namespace keldane {
namespace {

// Brackets nested `depth` levels deep: 2 gives "[[]]".
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text of the DecodeError that parsing `text` raises, or "" when none.
std::string ParseFailure(std::string_view text) {
  // Catches DecodeError alone; an exception of another type escapes and fails the test.
  try {
    ParseJson(text);
  } catch (const DecodeError& error) {
    return error.what();
  }
  return "";
}

// Holds a std::string rather than a C string because some texts contain a NUL.
struct RejectCase {
  const char* name;
  std::string text;
};

class ParseJsonRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ParseJsonRejectTest, RejectsWithoutQuotingTheInput) {
  const std::string message = ParseFailure(GetParam().text);
  // The fixed opening also sets these apart from the nesting error, which has its own wording.
  EXPECT_TRUE(message.starts_with("malformed JSON at byte ")) << message;
}

// Rows with a NUL give their length, since the text would otherwise stop there and the fault would
// be lost. "LeadingZeroBeyondDouble" must be refused although a well-formed number of that size is
// kept. Each name becomes part of a test name, so it has to be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseJsonRejectTest,
    ::testing::Values(
        RejectCase{"Empty", ""}, RejectCase{"Spaces", "   "},
        RejectCase{"TrailingComma", R"({"Type":4,})"}, RejectCase{"TrailingArrayComma", "[1,]"},
        RejectCase{"TextAfterValue", R"({"Type":4} x)"}, RejectCase{"TwoValues", "{} {}"},
        RejectCase{"LineComment", "{} // note"}, RejectCase{"BlockComment", "/* c */ {}"},
        RejectCase{"UnquotedName", "{Type:4}"}, RejectCase{"SingleQuotes", "{'Type':4}"},
        RejectCase{"LeadingZero", "[01]"}, RejectCase{"PlusSign", "[+1]"},
        RejectCase{"NaNLiteral", "[NaN]"}, RejectCase{"LeadingZeroBeyondDouble", "[01e999]"},
        RejectCase{"NulAfterValue", std::string("{}\0 x", 5)},
        RejectCase{"NulInString", std::string("[\"a\0b\"]", 7)},
        RejectCase{"RawControlInString", "[\"a\x01\"]"},
        RejectCase{"InvalidUtf8InString", "[\"\xFF\"]"},
        RejectCase{"ByteOrderMark", "\xEF\xBB\xBF{}"}, RejectCase{"Unterminated", R"({"Type":)"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return info.param.name; });

// Valid JSON that the parser alone would refuse: kept, but unreadable.
TEST(ParseJsonTest, KeepsNumbersBeyondDoubleAndLoneSurrogatesAsUnreadable) {
  // One unreadable member must not cost the others: parsing succeeds, and the error comes when
  // that member is read. The pair D83D DE86 is a proper surrogate pair and joins into U+1F686,
  // unlike the halves that stand alone.
  const JsonValue value =
      ParseJson(R"({"big":1e999,"small":-1e999,"high":"\uD800","low":"a\uDC00","fine":1e308,)"
                R"("pair":"\uD83D\uDE86","\uDBFF":2})");
  const auto& members = ReadObject(value);
  ASSERT_EQ(members.size(), 7u);
  EXPECT_THROW(ReadDouble(members[0].second, "big"), DecodeError);
  EXPECT_THROW(ReadInt32(members[1].second, "small"), DecodeError);
  EXPECT_THROW(ReadText(members[2].second, "high"), DecodeError);
  EXPECT_THROW(ReadText(members[3].second, "low"), DecodeError);
  EXPECT_EQ(ReadDouble(members[4].second, "fine"), 1e308);
  EXPECT_EQ(ReadText(members[5].second, "pair"), std::optional<std::string>("\U0001F686"));
  EXPECT_EQ(members[6].first, "\uFFFD");  // a broken name matches no declared name
  EXPECT_EQ(ReadInt32(members[6].second, "n"), 2);
}

TEST(ParseJsonTest, ReportsTheOffsetOfTheFault) {
  // The closing brace after the comma is the eleventh byte, counting from one.
  EXPECT_EQ(ParseFailure(R"({"Type":4,})"), "malformed JSON at byte 11");
}

TEST(ParseJsonTest, NeverCopiesClientBytesIntoTheMessage) {
  // Control characters and a fake log line must not reach the console.
  const std::string message = ParseFailure("{\"\x1B[2J\\n[INFO] fake\": tru}");
  // The input holds a raw escape character and a misspelt literal, so some error must come before
  // the message is worth checking.
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("fake"), std::string::npos) << message;
  // Printable ASCII alone passes. Bytes above 0x7F fail too, whether char is signed or not.
  for (char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << message;
}

TEST(ParseJsonTest, AcceptsNestingUpTo64Levels) {
  EXPECT_NO_THROW(ParseJson(Nested(64)));
  EXPECT_EQ(ParseFailure(Nested(65)), "JSON nesting deeper than 64 levels");
  // 64 arrays around one object make 65 levels, so objects count towards the limit as arrays do.
  const std::string objects = std::string(64, '[') + "{\"a\":1}" + std::string(64, ']');
  EXPECT_EQ(ParseFailure(objects), "JSON nesting deeper than 64 levels");
}

TEST(ParseJsonTest, AcceptsWhitespaceAroundOneValue) {
  const JsonValue value = ParseJson(" \t\r\n{\"a\" : [ 1 , \"\\\" \\u00e9\" ] }\n ");
  ASSERT_EQ(value.kind, JsonValue::Kind::Object);
  ASSERT_EQ(value.members.size(), 1u);
  const JsonValue& items = value.members[0].second;
  ASSERT_EQ(items.items.size(), 2u);
  EXPECT_EQ(items.items[1].text, "\" \xC3\xA9");
}

// Both values of "a" survive, in order, so the choice between them is left to whoever reads the
// members.
TEST(ParseJsonTest, KeepsDuplicateMembersInDocumentOrder) {
  const JsonValue value = ParseJson(R"({"a":1,"b":2,"a":"x"})");
  ASSERT_EQ(value.members.size(), 3u);
  EXPECT_EQ(value.members[0].first, "a");
  EXPECT_EQ(value.members[1].first, "b");
  EXPECT_EQ(value.members[2].first, "a");
  EXPECT_EQ(value.members[2].second.text, "x");
}

TEST(ParseJsonTest, MarksOnlyPlainIntegersAsIntegers) {
  // The integer is set for whole numbers written without fraction or exponent that fit in 64 bits:
  // 9223372036854775807 still does, one more does not. 4.0 is not marked, but its value is kept as
  // a number.
  const JsonValue value =
      ParseJson("[4, -4, 4.0, 4e0, 9223372036854775807, 9223372036854775808, 1e30]");
  ASSERT_EQ(value.items.size(), 7u);
  EXPECT_EQ(value.items[0].integer, 4);
  EXPECT_EQ(value.items[1].integer, -4);
  EXPECT_FALSE(value.items[2].integer);
  EXPECT_FALSE(value.items[3].integer);
  EXPECT_EQ(value.items[4].integer, INT64_MAX);
  EXPECT_FALSE(value.items[5].integer);
  EXPECT_FALSE(value.items[6].integer);
  EXPECT_EQ(value.items[2].number, 4.0);
}

// The strict readers, one row per JSON value and expected verdict.
struct ReaderCase {
  const char* json;
  bool int32_ok;
  bool bool_ok;
  bool text_ok;
  bool double_ok;
};

TEST(StrictReadersTest, AcceptOnlyTheirJsonType) {
  // The rows sit on both sides of each limit: 2147483647 is an int32 and 2147483648 is not, though
  // both are doubles. 4.0 and 4e0 are no int32 despite their whole value, 1 is no bool, and the
  // string "4" is no number. null is taken as text but by none of the other three.
  const ReaderCase cases[] = {
      // json                 int32  bool   text   double
      {"4", true, false, false, true},
      {"-2147483648", true, false, false, true},
      {"2147483647", true, false, false, true},
      {"2147483648", false, false, false, true},
      {"-2147483649", false, false, false, true},
      {"99999999999999999999", false, false, false, true},
      {"4.0", false, false, false, true},
      {"4e0", false, false, false, true},
      {"\"4\"", false, false, true, false},
      {"null", false, false, true, false},
      {"true", false, true, false, false},
      {"false", false, true, false, false},
      {"1", true, false, false, true},
      {"{}", false, false, false, false},
      {"[]", false, false, false, false},
  };
  for (const ReaderCase& c : cases) {
    const JsonValue value = ParseJson(c.json);
    // Adds the row's JSON to a failure message, as the checks below look alike for every row.
    SCOPED_TRACE(c.json);
    if (c.int32_ok) {
      EXPECT_NO_THROW(ReadInt32(value, "Id"));
    } else {
      EXPECT_THROW(ReadInt32(value, "Id"), DecodeError);
    }
    if (c.bool_ok) {
      EXPECT_NO_THROW(ReadBool(value, "On"));
    } else {
      EXPECT_THROW(ReadBool(value, "On"), DecodeError);
    }
    if (c.text_ok) {
      EXPECT_NO_THROW(ReadText(value, "Name"));
    } else {
      EXPECT_THROW(ReadText(value, "Name"), DecodeError);
    }
    if (c.double_ok) {
      EXPECT_NO_THROW(ReadDouble(value, "X"));
    } else {
      EXPECT_THROW(ReadDouble(value, "X"), DecodeError);
    }
  }
}

TEST(StrictReadersTest, ReadObjectListTakesNullAsEmpty) {
  EXPECT_TRUE(ReadObjectList(ParseJson("null"), "Trains").empty());
  EXPECT_EQ(ReadObjectList(ParseJson("[{},{}]"), "Trains").size(), 2u);
  EXPECT_THROW(ReadObjectList(ParseJson("{}"), "Trains"), DecodeError);
  // A null list is empty, but a null inside a list is an error, so one bad element rejects the
  // whole list.
  EXPECT_THROW(ReadObjectList(ParseJson("[{},null]"), "Trains"), DecodeError);
}

}  // namespace
}  // namespace keldane
