#include "json/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_checks.h"
#include "json/decode_error.h"
#include "json_tree.h"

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
  const JsonValue value =
      ParseJson(R"({"big":1e999,"small":-1e999,"high":"\uD800","low":"a\uDC00","fine":1e308,)"
                R"("pair":"\uD83D\uDE86","\uDBFF":2})");
  const auto& members = value.members;
  ASSERT_EQ(members.size(), 7u);
  EXPECT_THROW(ReadDouble(members[0].value.Scalar(), "big"), DecodeError);
  EXPECT_THROW(ReadInt32(members[1].value.Scalar(), "small"), DecodeError);
  EXPECT_THROW(ReadText(members[2].value.Scalar(), "high"), DecodeError);
  EXPECT_THROW(ReadText(members[3].value.Scalar(), "low"), DecodeError);
  EXPECT_EQ(ReadDouble(members[4].value.Scalar(), "fine"), 1e308);
  EXPECT_EQ(ReadText(members[5].value.Scalar(), "pair"), std::optional<std::string>("\U0001F686"));
  EXPECT_EQ(members[6].name, "\uFFFD");  // a broken name matches no declared name
  EXPECT_EQ(ReadInt32(members[6].value.Scalar(), "n"), 2);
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
  ASSERT_EQ(value.kind, JsonKind::Object);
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
  EXPECT_TRUE(std::signbit(ReadDouble(value.items[0].Scalar(), "X")));
  EXPECT_EQ(ReadInt32(value.items[0].Scalar(), "Id"), 0);
  EXPECT_FALSE(std::signbit(ReadDouble(value.items[1].Scalar(), "X")));
  EXPECT_TRUE(std::signbit(ReadDouble(value.items[2].Scalar(), "X")));
  EXPECT_TRUE(std::signbit(ReadDouble(value.items[3].Scalar(), "X")));
}

// Walks {"x":..,"Name":..,"Id":..,"Points":[{"X":..}]}, skipping "x" and "y".
struct WalkedRecord {
  JsonScalar name, id, point_x;
  std::string name_text;
};

WalkedRecord Walk(std::string_view text) {
  JsonReader reader(text);
  WalkedRecord walked;
  reader.Value();
  while (const std::optional<std::string_view> name = reader.NextMember()) {
    if (*name == "Name") {
      walked.name = reader.Value();
      walked.name_text = walked.name.text;
    } else if (*name == "Id") {
      walked.id = reader.Value();
    } else if (*name == "Points") {
      reader.Value();
      while (reader.NextItem()) {
        reader.Value();
        while (reader.NextMember()) walked.point_x = reader.Value();
      }
    } else {
      reader.Skip(reader.Value());
    }
  }
  reader.End();
  return walked;
}

// What is skipped is still checked, and the values read stay in step with
// the unreadable values skipped before them.
TEST(JsonReaderTest, ChecksWhatItSkips) {
  const std::string deep = std::string(64, '[') + std::string(64, ']');
  EXPECT_THROW(Walk(R"({"x":)" + deep + "}"), DecodeError);
  EXPECT_THROW(Walk(R"({"x":[1,]})"), DecodeError);
  EXPECT_THROW(Walk(R"({"x":{"a":1,"b":}})"), DecodeError);

  const WalkedRecord walked =
      Walk(R"({"x":[1e999,"\uD800",-0],"Name":"ok","y":"\uDC00","Id":-0,"Points":[{"X":1e999}]})");
  EXPECT_EQ(walked.name_text, "ok");
  EXPECT_TRUE(std::signbit(ReadDouble(walked.id, "Id")));
  EXPECT_THROW(ReadDouble(walked.point_x, "X"), DecodeError);
}

// Texts the server meets on every request and their near misses: the reader
// reads each as the oracle does, or refuses it with the same fault at the
// same byte.
TEST(JsonReaderTest, ReadsAsTheOracleDoes) {
  const std::vector<std::string> texts = {
      R"({})",
      R"({"Type":4})",
      R"({"Type":4,"Payload":"{}"})",
      R"({"Type":3,"Payload":"{\"SwitchId\":-3,\"TargetSwitched\":true}"})",
      R"({"Type":3,"Payload":"{\u0022SwitchId\u0022:-3,\u0022TargetSwitched\u0022:false}"})",
      " \t\r\n{ \"a\" : null , \"b\" : true,\"c\":false ,\"d\":-0,\"e\":0 } \n",
      R"({"a":"\b\f\n\r\t\/\\\"\u0000\u00e9\u20AC\uFFFF","a":-999999999999999999})",
      R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":999999999999999999})",
      R"({"":""})",
      "",
      "null",
      "[]",
      "4",
      "\xEF\xBB\xBF{}",
      "\xEF\xBB{}",
      "\xEF",
      R"({"Type":4} x)",
      R"({"Type":4,})",
      R"({"Type":4 "Payload":null})",
      R"({"Type" 4})",
      R"({Type:4})",
      R"({"Type":4.0})",
      R"({"Type":4e0})",
      R"({"Type":04})",
      R"({"Type":-})",
      R"({"Type":+4})",
      R"({"Type":1234567890123456789})",
      R"({"Type":12345678901234567890123})",
      R"({"Type":1e-400,"X":-1e-400,"Y":4.9e-324})",
      R"({"Type":"4","X":[1]})",
      R"({"X":{}})",
      R"({"Type":tru})",
      R"({"Type":nul})",
      R"({"Type":truex})",
      R"({"T\u0079pe":4})",
      R"({"Payload":"\uD83D\uDE86"})",
      R"({"Payload":"\x"})",
      R"({"Payload":"\u12"})",
      "{\"Payload\":\"\xC3\xA9\"}",
      "{\"Payload\":\"\xC3\"}",
      "{\"Payload\":\"\xED\xA0\x80\"}",
      "{\"Payload\":\"a\x01\"}",
      "{\"Payload\":\"a\x7F\"}",
      "{\"Payload\":\xC3\xA9}",
      std::string("{\"Type\":4}\0", 11),
      std::string("x{\"Payload\":\"\0\"}", 16),
      R"({"Payload":"unterminated})",
      R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9})",
      "[1,[2,{\"a\":[]}],{}]",
      Nested(64),
      Nested(65),
      std::string(65, '[') + "x",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    fuzz::RequireReadAsOracle(text);
  }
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
      EXPECT_EQ(ReadInt32(value.Scalar(), "Id"), *c.int32);
    } else {
      EXPECT_THROW(ReadInt32(value.Scalar(), "Id"), DecodeError);
    }
    if (c.boolean) {
      EXPECT_EQ(ReadBool(value.Scalar(), "On"), *c.boolean);
    } else {
      EXPECT_THROW(ReadBool(value.Scalar(), "On"), DecodeError);
    }
    if (c.text) {
      EXPECT_EQ(ReadText(value.Scalar(), "Name"), *c.text);
    } else {
      EXPECT_THROW(ReadText(value.Scalar(), "Name"), DecodeError);
    }
    if (c.number) {
      const double read = ReadDouble(value.Scalar(), "X");
      EXPECT_EQ(read, *c.number);
      EXPECT_EQ(std::signbit(read), std::signbit(*c.number));
    } else {
      EXPECT_THROW(ReadDouble(value.Scalar(), "X"), DecodeError);
    }
  }
}

}  // namespace
}  // namespace keldane
