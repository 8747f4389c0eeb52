/*
 * Checks the border between a quick reader for simple one-level JSON objects and the full reader
 * behind it. ReadFlatObject returns true only for texts inside its narrow form, and a false result
 * means the text belongs to the full reader, not that it is invalid. Accepted texts are also
 * compared with the full reader's result, so both routes must agree.
 */
#include "json/flat_json.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz_checks.h"

namespace keldane {
namespace {

// Texts of the flat form: the quick reader takes them, and the full reader
// reads the same members from them.
TEST(ReadFlatObjectTest, TakesFlatObjectsAndReadsThemAsTheFullReaderDoes) {
  // Several texts sit on a limit. One has eight members, and the list of refused texts holds the
  // same object with nine. Integers run to 18 digits here, while one of 19 digits is refused
  // below. Names may repeat or be empty.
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
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    FlatObject object;
    EXPECT_TRUE(ReadFlatObject(text, object));
    fuzz::RequireFlatReadAsFull(text);
  }
}

TEST(ReadFlatObjectTest, ReadsMembersInDocumentOrder) {
  FlatObject object;
  // The first number is one below the smallest 32-bit integer, so it is kept whole in the wider
  // field but AsInt32 refuses it. The second Type stays a member of its own and does not replace
  // the first.
  ASSERT_TRUE(ReadFlatObject(R"({"Type":-2147483649,"Payload":"a\u0022b","Type":null})", object));
  ASSERT_EQ(object.size, 3u);
  EXPECT_EQ(object.members[0].name, "Type");
  EXPECT_EQ(object.members[0].value.integer, -2147483649);
  EXPECT_FALSE(AsInt32(object.members[0].value));
  std::string payload;
  AppendFlatText(payload, object.members[1].value);
  EXPECT_EQ(payload, "a\"b");
  EXPECT_EQ(object.members[2].value.kind, FlatValue::Kind::Null);
  EXPECT_FALSE(AsInt32(object.members[2].value));
}

// Valid JSON beyond the flat form, and text that is no JSON at all: all of
// it goes to the full reader.
TEST(ReadFlatObjectTest, LeavesEverythingElseToTheFullReader) {
  // Some of these are valid JSON that the flat form leaves out: fractions, exponents, nested
  // containers, an escaped member name, surrogate pairs and raw bytes from 0x7F up. The two
  // strings built with a length, 11 and 15, carry a NUL byte that a plain literal would cut off
  // at.
  const std::vector<std::string> texts = {
      "",
      "null",
      "[]",
      "4",
      "\xEF\xBB\xBF{}",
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
      R"({"Type":1e999})",
      R"({"Type":"4","X":[1]})",
      R"({"X":{}})",
      R"({"Type":tru})",
      R"({"Type":nul})",
      R"({"T\u0079pe":4})",
      R"({"Payload":"\uD800"})",
      R"({"Payload":"\uDC00"})",
      R"({"Payload":"\uD83D\uDE86"})",
      R"({"Payload":"\x"})",
      R"({"Payload":"\u12"})",
      "{\"Payload\":\"\xC3\xA9\"}",
      "{\"Payload\":\"a\x01\"}",
      "{\"Payload\":\"a\x7F\"}",
      std::string("{\"Type\":4}\0", 11),
      std::string("{\"Payload\":\"\0\"}", 15),
      R"({"Payload":"unterminated})",
      R"({"1":1,"2":2,"3":3,"4":4,"5":5,"6":6,"7":7,"8":8,"9":9})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    FlatObject object;
    EXPECT_FALSE(ReadFlatObject(text, object));
  }
}

}  // namespace
}  // namespace keldane
