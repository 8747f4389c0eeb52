/*
 * Checks the JSON number, string and writer code by comparing exact output bytes. Two tables feed
 * single values to the formatting functions through small helpers that return a string. The later
 * tests drive a JsonWriter through start, key, value and end calls and then take its text. The
 * last two compare two routes to the same bytes: JSON written straight into a string value against
 * JSON escaped afterwards, and a copied fragment against one written afresh.
 */
#include "json/json_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "json/encode_error.h"

namespace keldane {
namespace {

// The formatter's return value marks where the text ends, so the buffer needs no terminating null.
// A value that makes it throw yields no string at all.
std::string DoubleText(double value) {
  char text[kMaxJsonDoubleLength];
  return std::string(text, FormatJsonDouble(value, text));
}

std::string StringText(std::string_view utf8) {
  std::string out;
  AppendJsonString(out, utf8);
  return out;
}

struct DoubleCase {
  double value;
  const char* text;
};

// Empty because the parameter is all a case needs. The parameterised cases run under the prefixed
// suite name Values/JsonDoubleTest, which keeps them apart from the plain tests that use the same
// suite name below.
class JsonDoubleTest : public ::testing::TestWithParam<DoubleCase> {};

TEST_P(JsonDoubleTest, WritesShortestRoundTripForm) {
  EXPECT_EQ(DoubleText(GetParam().value), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Values, JsonDoubleTest,
    ::testing::Values(
        DoubleCase{40.0, "40"}, DoubleCase{12.5, "12.5"}, DoubleCase{0.0, "0"},
        DoubleCase{-0.0, "-0"}, DoubleCase{-1.25, "-1.25"}, DoubleCase{0.1, "0.1"},
        DoubleCase{1e15, "1E+15"}, DoubleCase{-1e15, "-1E+15"}, DoubleCase{1e14, "100000000000000"},
        DoubleCase{123456789012345.0, "123456789012345"},
        DoubleCase{999999999999999.9, "999999999999999.9"}, DoubleCase{1.5e15, "1.5E+15"},
        DoubleCase{1e-5, "1E-05"}, DoubleCase{1e-7, "1E-07"}, DoubleCase{0.0001, "0.0001"},
        DoubleCase{0.00012345, "0.00012345"},
        DoubleCase{6.123233995736766e-17, "6.123233995736766E-17"},
        DoubleCase{1.7976931348623157e308, "1.7976931348623157E+308"}, DoubleCase{5e-324, "5E-324"},
        DoubleCase{1e100, "1E+100"}, DoubleCase{0.30000000000000004, "0.30000000000000004"},
        DoubleCase{-1.4142135623730951, "-1.4142135623730951"}),
    [](const ::testing::TestParamInfo<DoubleCase>& info) {
      // Named by index because a test name may hold only letters, digits and underscores, and the
      // texts contain dots and signs.
      return "Case" + std::to_string(info.index);
    });

// A thread keeps the texts of the doubles it wrote last: writing them
// again, in another order and among others that take their places, writes
// the same texts.
TEST(JsonDoubleTest, ADoubleWrittenAgainReadsTheSame) {
  std::vector<double> values;
  // A fixed start gives the same 5000 bit patterns on every run, so a failure can be repeated.
  std::uint64_t bits = 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 5000; ++i) {
    // Unsigned arithmetic wraps modulo 2^64, so the overflow here is well defined and part of the
    // sequence.
    bits = bits * 6364136223846793005u + 1442695040888963407u;
    const double value = std::bit_cast<double>(bits);
    // Arbitrary bits can form a NaN or an infinity, which the formatter refuses with an exception.
    // Such a value is replaced by i / 7, so the list keeps its length.
    values.push_back(std::isfinite(value) ? value : static_cast<double>(i) / 7);
  }
  // 0.0 and -0.0 compare equal yet have different texts. Placing them next to each other catches a
  // lookup that compares values with == instead of by their bits.
  values.insert(values.end(), {0.0, -0.0, 12.5, 0.0, -0.0});
  std::string expected;
  for (double value : values) expected += DoubleText(value) + ",";
  // The second pass writes the same values in reverse, with the expected text rebuilt to match.
  for (int pass = 0; pass < 2; ++pass) {
    JsonWriter writer;
    writer.StartArray();
    for (double value : values) writer.Double(value);
    writer.EndArray();
    // Each value added its own comma to the expected text, so the last one is cut off before the
    // brackets go on.
    EXPECT_EQ(writer.TakeText(), "[" + expected.substr(0, expected.size() - 1) + "]") << pass;
    std::reverse(values.begin(), values.end());
    expected.clear();
    for (double value : values) expected += DoubleText(value) + ",";
  }
}

// JSON has no notation for NaN or the infinities, so the only correct outcome is an EncodeError
// and not some substitute text.
TEST(JsonDoubleTest, RefusesNonFiniteValues) {
  EXPECT_THROW(DoubleText(std::numeric_limits<double>::quiet_NaN()), EncodeError);
  EXPECT_THROW(DoubleText(std::numeric_limits<double>::infinity()), EncodeError);
  EXPECT_THROW(DoubleText(-std::numeric_limits<double>::infinity()), EncodeError);
}

// The texts are std::string and not char pointers because one input contains a null byte, where a
// C string would end.
struct StringCase {
  const char* name;
  std::string utf8;
  std::string json;
};

class JsonStringTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(JsonStringTest, EscapesByTheTable) {
  EXPECT_EQ(StringText(GetParam().utf8), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    ::testing::Values(
        StringCase{"PlainAscii", "Connected.", R"("Connected.")"},
        StringCase{"Quote", "a\"b", R"("a\u0022b")"}, StringCase{"Backslash", "a\\b", R"("a\\b")"},
        StringCase{"ShortEscapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
        StringCase{"OtherControls", std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001F")"},
        StringCase{"Delete", "\x7F", R"("\u007F")"},
        StringCase{"HtmlSensitive", "&'+<>`", R"("\u0026\u0027\u002B\u003C\u003E\u0060")"},
        StringCase{"OtherPunctuationUnchanged", "!#$%()*,-./:;=?@[]^_{|}~ ",
                   R"("!#$%()*,-./:;=?@[]^_{|}~ ")"},
        StringCase{"NonAsciiUpperHex", "\xC3\xA9\xE2\x82\xAC", R"("\u00E9\u20AC")"},
        StringCase{"AboveBmpAsSurrogatePair", "\xF0\x9F\x9A\x82", R"("\uD83D\uDE82")"},
        StringCase{"InvalidUtf8AsReplacement",
                   "a\xFF"
                   "b",
                   R"("a\uFFFDb")"}),
    [](const ::testing::TestParamInfo<StringCase>& info) { return info.param.name; });

TEST(JsonWriterTest, WritesCompactStructureWithSeparators) {
  JsonWriter writer;
  writer.StartObject();
  writer.Key("A");
  writer.StartArray();
  // The smallest 32-bit value is spelled as a subtraction because 2147483648 by itself does not
  // fit an int.
  writer.Int32(-2147483647 - 1);
  writer.Bool(true);
  // Empty containers between other values check that closing one leaves the comma state of the
  // outer array right.
  writer.StartObject();
  writer.EndObject();
  writer.StartArray();
  writer.EndArray();
  writer.Null();
  writer.EndArray();
  writer.Key("B");
  writer.OptionalString(std::nullopt);
  writer.Key("C");
  writer.Double(2.0);
  writer.EndObject();
  EXPECT_EQ(writer.TakeText(), R"({"A":[-2147483648,true,{},[],null],"B":null,"C":2})");
}

TEST(JsonWriterTest, KeysKnownWhenBuiltAreWrittenAsNames) {
  JsonWriter by_key;
  by_key.StartObject();
  by_key.Key(JsonKey("IsCriticalFailure"));
  by_key.Null();
  by_key.Key(JsonKey("X"));
  by_key.Int32(1);
  by_key.EndObject();
  EXPECT_EQ(by_key.TakeText(), R"({"IsCriticalFailure":null,"X":1})");
  // A JsonKey offers the name with quotes and colon in two forms: one for ordinary output, and one
  // already escaped for use inside a string value.
  EXPECT_EQ(JsonKey("Id").Plain(), R"("Id":)");
  EXPECT_EQ(JsonKey("Id").Nested(), R"(\u0022Id\u0022:)");
}

// Writes, with `write`, a JSON text as the first item of an array, either
// straight into a string value (`nested`) or apart and then as a String.
std::string TextInString(const std::function<void(JsonWriter&)>& write, bool nested) {
  JsonWriter writer;
  writer.StartArray();
  if (nested) {
    writer.StartJsonString();
    write(writer);
    writer.EndJsonString();
  } else {
    JsonWriter inner;
    write(inner);
    writer.String(inner.TakeText());
  }
  // One more item after the string shows that the writer is back in the outer array: it must add a
  // plain comma and an unescaped 7.
  writer.Int32(7);
  writer.EndArray();
  return writer.TakeText();
}

// Writing a JSON text straight into a string gives the bytes of writing it
// apart and then escaping it, for every kind of value and character.
TEST(JsonWriterTest, WritesJsonInsideAStringAsIfWrittenApart) {
  const std::vector<std::string> texts = {"plain",
                                          "a\"b",
                                          "back\\slash",
                                          "\b\t\n\f\r",
                                          std::string("\0\x1F\x7F", 3),
                                          "&'+<>`",
                                          "\xC3\xA9\xE2\x82\xAC",
                                          "\xF0\x9F\x9A\x82",
                                          "bad \xFF utf-8",
                                          ""};
  const auto write = [&texts](JsonWriter& writer) {
    writer.StartObject();
    writer.Key("Texts");
    writer.StartArray();
    for (const std::string& text : texts) writer.String(text);
    writer.OptionalString(std::nullopt);
    writer.EndArray();
    writer.Key("na\"me \xC3\xA9");
    writer.StartArray();
    for (double value : {0.0, -0.0, 12.5, -40.0, 1e15, 1.5e-7, 6.123233995736766e-17}) {
      writer.Double(value);
    }
    writer.Int32(-2147483647 - 1);
    writer.Bool(false);
    writer.EndArray();
    writer.Key(JsonKey("Id"));
    writer.Bool(true);
    writer.EndObject();
  };
  const std::string nested = TextInString(write, true);
  EXPECT_EQ(nested, TextInString(write, false));
  // The exponent's plus sign is escaped once more, as every `+` is.
  EXPECT_NE(nested.find(R"(1E\u002B15)"), std::string::npos) << nested;
  EXPECT_NE(nested.find(R"(\u0022na\\u0022me \\u00E9\u0022:)"), std::string::npos) << nested;
}

// A value written before is copied as it was written, with the commas
// around it, inside and outside a string whose content is JSON.
TEST(JsonWriterTest, WrittenCopiesAValueAsItWasWritten) {
  for (const bool nested : {false, true}) {
    // Puts the value in three places: after a key, first in an array and after another item. Only
    // the last needs a comma before it.
    const auto write = [nested](JsonWriter& writer, const std::function<void()>& value) {
      if (nested) writer.StartJsonString();
      writer.StartObject();
      writer.Key("A");
      value();
      writer.Key("B");
      writer.StartArray();
      value();
      value();
      writer.EndArray();
      writer.EndObject();
      if (nested) writer.EndJsonString();
      return writer.TakeText();
    };
    JsonWriter direct;
    const auto written_directly = write(direct, [&direct] {
      direct.StartArray();
      direct.String("a\"b");
      direct.Double(-0.5);
      direct.EndArray();
    });

    JsonWriter first;
    std::string value;
    if (nested) first.StartJsonString();
    const std::size_t start = first.Length();
    first.StartArray();
    first.String("a\"b");
    first.Double(-0.5);
    first.EndArray();
    value = first.TextFrom(start);
    EXPECT_EQ(first.InJsonString(), nested);

    JsonWriter copying;
    EXPECT_EQ(write(copying, [&copying, &value] { copying.Written(value); }), written_directly)
        << nested;
  }
}

}  // namespace
}  // namespace keldane
