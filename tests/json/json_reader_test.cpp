/*
 * Tests a JSON parser that builds a tree of JsonValue nodes, together with the strict readers that
 * turn a node into a C++ value. Faults surface in two stages: ParseJson throws DecodeError for
 * malformed or too deeply nested text, while a well-formed value that cannot be represented is
 * kept and throws only when a reader asks for it. An optional JsonShape limits which members are
 * built, but the skipped parts are still checked. The last tests pin down which JSON types each
 * reader accepts.
 */
#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "json/decode_error.h"

namespace keldane {
namespace {

// Builds arrays inside one another, so Nested(2) is "[[]]" and the depth equals the number of
// levels.
std::string Nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The text of the DecodeError that parsing `text` raises, or "" when none.
std::string ParseFailure(std::string_view text) {
  // Only DecodeError is caught, so an exception of another type escapes and fails the calling
  // test.
  try {
    ParseJson(text);
  } catch (const DecodeError& error) {
    return error.what();
  }
  return "";
}

// The name becomes part of the generated test name, so it must be unique and hold only letters,
// digits and underscores.
struct RejectCase {
  const char* name;
  std::string text;
};

class ParseJsonRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(ParseJsonRejectTest, RejectsWithoutQuotingTheInput) {
  const std::string message = ParseFailure(GetParam().text);
  EXPECT_TRUE(message.starts_with("malformed JSON at byte ")) << message;
}

// The two cases with a NUL byte pass an explicit length, since a plain literal would end at the
// NUL and the first would shrink to the valid text "{}". The number 01e999 is both badly written
// and too large for a double. It must count as malformed and not be kept as an unreadable number.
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
  // The seven members mix unreadable values with good ones, to show that a bad value spoils
  // neither the parse nor its neighbours. The surrogates D83D and DE86 form a valid pair: 0x10000
  // + (0x3D << 10) + 0x286 = 0x1F686.
  const JsonValue value =
      ParseJson(R"({"big":1e999,"small":-1e999,"high":"\uD800","low":"a\uDC00","fine":1e308,)"
                R"("pair":"\uD83D\uDE86","\uDBFF":2})");
  const auto& members = ReadObject(value);
  ASSERT_EQ(members.size(), 7u);
  EXPECT_THROW(ReadDouble(members[0].value, "big"), DecodeError);
  EXPECT_THROW(ReadInt32(members[1].value, "small"), DecodeError);
  EXPECT_THROW(ReadText(members[2].value, "high"), DecodeError);
  EXPECT_THROW(ReadText(members[3].value, "low"), DecodeError);
  EXPECT_EQ(ReadDouble(members[4].value, "fine"), 1e308);
  EXPECT_EQ(ReadText(members[5].value, "pair"), std::optional<std::string>("\U0001F686"));
  EXPECT_EQ(members[6].name, "\uFFFD");  // a broken name matches no declared name
  // The broken name does not affect the value stored under it.
  EXPECT_EQ(ReadInt32(members[6].value, "n"), 2);
}

TEST(ParseJsonTest, ReportsTheOffsetOfTheFault) {
  // The fault is the closing brace after the comma. It is the eleventh byte, at index 10 when
  // counted from zero, and the message says 11.
  EXPECT_EQ(ParseFailure(R"({"Type":4,})"), "malformed JSON at byte 11");
}

TEST(ParseJsonTest, NeverCopiesClientBytesIntoTheMessage) {
  // Control characters and a fake log line must not reach the console.
  const std::string message = ParseFailure("{\"\x1B[2J\\n[INFO] fake\": tru}");
  // An empty message would pass the two checks below without proving anything, so a failure must
  // be established first.
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(message.find("fake"), std::string::npos) << message;
  // Bytes from 0x80 up fail this test whether char is signed or not: they are either negative or
  // above 0x7F.
  for (char c : message) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << message;
}

TEST(ParseJsonTest, AcceptsNestingUpTo64Levels) {
  EXPECT_NO_THROW(ParseJson(Nested(64)));
  EXPECT_EQ(ParseFailure(Nested(65)), "JSON nesting deeper than 64 levels");
  // Objects count towards the depth as arrays do: 64 arrays around one object make 65 levels.
  const std::string objects = std::string(64, '[') + "{\"a\":1}" + std::string(64, ']');
  EXPECT_EQ(ParseFailure(objects), "JSON nesting deeper than 64 levels");
}

TEST(ParseJsonTest, AcceptsWhitespaceAroundOneValue) {
  const JsonValue value = ParseJson(" \t\r\n{\"a\" : [ 1 , \"\\\" \\u00e9\" ] }\n ");
  ASSERT_EQ(value.kind, JsonValue::Kind::Object);
  ASSERT_EQ(value.members.size(), 1u);
  const JsonValue& items = value.members[0].value;
  ASSERT_EQ(items.items.size(), 2u);
  EXPECT_EQ(items.items[1].text, "\" \xC3\xA9");
}

// The parser neither merges repeated names nor lets the last one win, so code that looks up a
// member has to decide which one counts.
TEST(ParseJsonTest, KeepsDuplicateMembersInDocumentOrder) {
  const JsonValue value = ParseJson(R"({"a":1,"b":2,"a":"x"})");
  ASSERT_EQ(value.members.size(), 3u);
  EXPECT_EQ(value.members[0].name, "a");
  EXPECT_EQ(value.members[1].name, "b");
  EXPECT_EQ(value.members[2].name, "a");
  EXPECT_EQ(value.members[2].value.text, "x");
}

TEST(ParseJsonTest, MarksOnlyPlainIntegersAsIntegers) {
  // The integer field is set only for a number written without fraction or exponent that fits in
  // 64 bits. Thus 9223372036854775807 has one, but the next number up does not. The value 4.0 has
  // no integer either, though its number field still holds 4.0.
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

TEST(ParseJsonTest, ReadsTheIntegerMinusZeroAsNegativeZero) {
  const JsonValue value = ParseJson("[-0, 0, -0.0, -0e0]");
  ASSERT_EQ(value.items.size(), 4u);
  // The sign bit is tested because -0.0 == 0.0 holds, so a plain comparison could not tell them
  // apart. ReadInt32 gives an ordinary 0 for the same value, as an integer has no negative zero.
  EXPECT_TRUE(std::signbit(ReadDouble(value.items[0], "X")));
  EXPECT_EQ(ReadInt32(value.items[0], "Id"), 0);
  EXPECT_FALSE(std::signbit(ReadDouble(value.items[1], "X")));
  EXPECT_TRUE(std::signbit(ReadDouble(value.items[2], "X")));
  EXPECT_TRUE(std::signbit(ReadDouble(value.items[3], "X")));
}

// A shape like a record's: two plain members and a list of objects.
constexpr JsonField kPointFields[] = {{"X"}};
constexpr JsonShape kPoint{kPointFields};
// Only Points carries a nested shape. Name and Id have none, so a container found under either of
// them keeps its kind but not its contents.
constexpr JsonField kRecordFields[] = {{"Name"}, {"Id"}, {"Points", &kPoint}};
constexpr JsonShape kRecord{kRecordFields};

// Lists names in document order with repeats kept, so a comparison shows both what was built and
// what was left out.
std::vector<std::string> MemberNames(const JsonValue& object) {
  std::vector<std::string> names;
  for (const JsonMember& member : ReadObject(object)) names.push_back(member.name);
  return names;
}

TEST(ParseJsonShapeTest, BuildsOnlyTheDeclaredMembers) {
  const JsonValue value =
      ParseJson(R"({"a":{"b":[1,2,{"c":"d"}]},"Name":"n","z":"\uD800","Id":7,"Name":null,"q":[[]],)"
                R"("Points":[{"X":1,"Y":[1,2,3]},{"Y":2}]})",
                &kRecord);
  // The undeclared a, z and q leave no trace, and the lone surrogate in z raises nothing because
  // no reader asks for it. Both Name members remain.
  EXPECT_EQ(MemberNames(value), (std::vector<std::string>{"Name", "Id", "Name", "Points"}));
  const std::vector<JsonValue>& points = ReadObjectList(value.members[3].value, "Points");
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(MemberNames(points[0]), (std::vector<std::string>{"X"}));
  // The second point has only the undeclared Y, so it becomes an object without members but still
  // takes its place in the list.
  EXPECT_TRUE(MemberNames(points[1]).empty());
}

TEST(ParseJsonShapeTest, KeepsOnlyTheKindOfContainersNotRead) {
  // Each declared member holds something other than its shape expects: an object and an array
  // where plain values belong, and a list in which only the middle element is an object. Parsing
  // accepts all of this, and the mismatch shows when a strict reader is called.
  const JsonValue object =
      ParseJson(R"({"Name":{"a":1},"Id":[1,2],"Points":[[1],{"X":2},3]})", &kRecord);
  const std::vector<JsonMember>& members = ReadObject(object);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(members[0].value.kind, JsonValue::Kind::Object);
  EXPECT_TRUE(members[0].value.members.empty());
  EXPECT_THROW(ReadText(members[0].value, "Name"), DecodeError);
  EXPECT_EQ(members[1].value.kind, JsonValue::Kind::Array);
  EXPECT_TRUE(members[1].value.items.empty());
  const std::vector<JsonValue>& points = members[2].value.items;
  ASSERT_EQ(points.size(), 3u);
  EXPECT_TRUE(points[0].items.empty());
  EXPECT_EQ(MemberNames(points[1]), (std::vector<std::string>{"X"}));
  // The elements [1] and 3 are not objects, so the whole list is refused even though {"X":2} was
  // built.
  EXPECT_THROW(ReadObjectList(members[2].value, "Points"), DecodeError);

  // The shape describes an object, so an array at the top level also keeps just its kind.
  const JsonValue array = ParseJson("[1,2,3]", &kRecord);
  EXPECT_EQ(array.kind, JsonValue::Kind::Array);
  EXPECT_TRUE(array.items.empty());
}

// What is not built is still checked, and the values read stay in step with
// the unreadable values skipped before them.
TEST(ParseJsonShapeTest, ChecksWhatItSkips) {
  // These 64 arrays are within the limit by themselves. The object around them adds the 65th
  // level, which must be refused even though x is not declared.
  const std::string deep = std::string(64, '[') + std::string(64, ']');
  EXPECT_THROW(ParseJson(R"({"x":)" + deep + "}", &kRecord), DecodeError);
  EXPECT_THROW(ParseJson(R"({"x":[1,]})", &kRecord), DecodeError);
  EXPECT_THROW(ParseJson(R"({"x":{"a":1,"b":}})", &kRecord), DecodeError);

  // Unreadable values and a negative zero lie inside the skipped x and y, ahead of the declared
  // members. If they were not accounted for while skipping, their marks could fall on Name or Id.
  // Instead Name reads "ok", Id keeps its own minus sign, and only the X that really is 1e999
  // throws.
  const JsonValue value = ParseJson(
      R"({"x":[1e999,"\uD800",-0],"Name":"ok","y":"\uDC00","Id":-0,"Points":[{"X":1e999}]})",
      &kRecord);
  const std::vector<JsonMember>& members = ReadObject(value);
  ASSERT_EQ(members.size(), 3u);
  EXPECT_EQ(ReadText(members[0].value, "Name"), std::optional<std::string>("ok"));
  EXPECT_TRUE(std::signbit(ReadDouble(members[1].value, "Id")));
  const JsonValue& point = ReadObjectList(members[2].value, "Points")[0];
  EXPECT_THROW(ReadDouble(point.members[0].value, "X"), DecodeError);
}

// The strict readers, one row per JSON value: what each reads from it, or
// kRefused where it throws DecodeError.
struct ReaderCase {
  const char* json;
  std::optional<std::int32_t> int32;
  std::optional<bool> boolean;
  std::optional<std::optional<std::string>> text;  // null reads as no text
  std::optional<double> number;
};

// Leaves the optional of whichever column it stands in empty. In the text column that differs from
// Text(), which fills the outer optional with an empty inner one: the reader accepts null and
// returns no text.
constexpr std::nullopt_t kRefused = std::nullopt;
using Text = std::optional<std::string>;
constexpr std::int32_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kInt32Max = std::numeric_limits<std::int32_t>::max();

TEST(StrictReadersTest, AcceptOnlyTheirJsonType) {
  // The rows around the 32-bit limits show that a number too large for ReadInt32 can still be read
  // as a double. No reader converts between types: "4" in quotes is text only, 1 is not a boolean,
  // and 4.0 is not an integer. Twenty nines exceed 64 bits and read as the nearest double, 1e20.
  const ReaderCase cases[] = {
      // json                   int32      bool      text       double
      {"4", 4, kRefused, kRefused, 4.0},
      {"-2147483648", kInt32Min, kRefused, kRefused, -2147483648.0},
      {"2147483647", kInt32Max, kRefused, kRefused, 2147483647.0},
      {"2147483648", kRefused, kRefused, kRefused, 2147483648.0},
      {"-2147483649", kRefused, kRefused, kRefused, -2147483649.0},
      {"99999999999999999999", kRefused, kRefused, kRefused, 1e20},
      {"4.0", kRefused, kRefused, kRefused, 4.0},
      {"4e0", kRefused, kRefused, kRefused, 4.0},
      {"-0", 0, kRefused, kRefused, -0.0},
      {"\"4\"", kRefused, kRefused, Text("4"), kRefused},
      {"null", kRefused, kRefused, Text(), kRefused},
      {"true", kRefused, true, kRefused, kRefused},
      {"false", kRefused, false, kRefused, kRefused},
      {"1", 1, kRefused, kRefused, 1.0},
      {"{}", kRefused, kRefused, kRefused, kRefused},
      {"[]", kRefused, kRefused, kRefused, kRefused},
  };
  for (const ReaderCase& c : cases) {
    const JsonValue value = ParseJson(c.json);
    SCOPED_TRACE(c.json);
    if (c.int32) {
      EXPECT_EQ(ReadInt32(value, "Id"), *c.int32);
    } else {
      EXPECT_THROW(ReadInt32(value, "Id"), DecodeError);
    }
    if (c.boolean) {
      EXPECT_EQ(ReadBool(value, "On"), *c.boolean);
    } else {
      EXPECT_THROW(ReadBool(value, "On"), DecodeError);
    }
    if (c.text) {
      EXPECT_EQ(ReadText(value, "Name"), *c.text);
    } else {
      EXPECT_THROW(ReadText(value, "Name"), DecodeError);
    }
    if (c.number) {
      const double read = ReadDouble(value, "X");
      EXPECT_EQ(read, *c.number);
      // Needed for the -0 row, where the comparison above would also accept a positive zero.
      EXPECT_EQ(std::signbit(read), std::signbit(*c.number));
    } else {
      EXPECT_THROW(ReadDouble(value, "X"), DecodeError);
    }
  }
}

// Null stands for an empty list only in place of the whole list. As an element it is refused, like
// anything else that is not an object.
TEST(StrictReadersTest, ReadObjectListTakesNullAsEmpty) {
  EXPECT_TRUE(ReadObjectList(ParseJson("null"), "Trains").empty());
  EXPECT_EQ(ReadObjectList(ParseJson("[{},{}]"), "Trains").size(), 2u);
  EXPECT_THROW(ReadObjectList(ParseJson("{}"), "Trains"), DecodeError);
  EXPECT_THROW(ReadObjectList(ParseJson("[{},null]"), "Trains"), DecodeError);
}

}  // namespace
}  // namespace keldane
