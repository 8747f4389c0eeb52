/*
 * Checks a two-layer format: a record becomes JSON text, and that text becomes the string Payload
 * of an outer envelope with a numeric Type. Going out, Packet::Create encodes the record,
 * EncodePacket wraps it and EncodeFrame adds a line feed; another EncodeFrame overload goes
 * straight from record to frame and must give the same bytes. Coming in, LineReader splits off
 * lines, DecodePacket reads the envelope and GetData decodes the payload as a separate step. Both
 * decoding layers keep three outcomes apart: a value, an empty optional and a DecodeError.
 */
#include "protocol/packet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "json/decode_error.h"
#include "json/encode_error.h"
#include "protocol/line_reader.h"

namespace keldane {
namespace {

constexpr const char* kSnapshotEnvelope =
    R"({"Type":2,"Payload":"{\u0022Trains\u0022:[{\u0022Id\u0022:1,\u0022X\u0022:12.5,)"
    R"(\u0022Y\u0022:40}],\u0022Switches\u0022:[],\u0022IsCriticalFailure\u0022:false}"})";

Packet SnapshotPacket() {
  ClientGameStateUpdate update;
  update.Trains.push_back({1, 12.5, 40.0});
  return Packet::Create(PacketType::StateUpdate, update);
}

TEST(EncodeFrameTest, MatchesTheSnapshotExampleByteForByte) {
  const Packet packet = SnapshotPacket();
  EXPECT_EQ(packet.Payload,
            R"({"Trains":[{"Id":1,"X":12.5,"Y":40}],"Switches":[],"IsCriticalFailure":false})");
  EXPECT_EQ(packet.Payload->size(), 77u);
  EXPECT_EQ(EncodePacket(packet), kSnapshotEnvelope);

  const std::string frame = EncodeFrame(packet);
  // Fatal, because substr(153) below throws std::out_of_range on a frame shorter than that. The
  // size is the envelope's 160 characters plus the line feed.
  ASSERT_EQ(frame.size(), 161u);
  EXPECT_EQ(EncodeFrame(PacketType::StateUpdate, *packet.GetData<ClientGameStateUpdate>()), frame);
  EXPECT_EQ(frame, std::string(kSnapshotEnvelope) + "\n");
  EXPECT_EQ(frame.substr(0, 16),
            "\x7B\x22\x54\x79\x70\x65\x22\x3A\x32\x2C\x22\x50\x61\x79\x6C\x6F");
  EXPECT_EQ(frame.substr(153), "\x61\x6C\x73\x65\x7D\x22\x7D\x0A");
}

// The flag text carries a line feed, a carriage return and multi-byte UTF-8. All must leave as
// escapes, since a raw line feed inside a frame would end it early for a reader of lines.
TEST(EncodeFrameTest, IsAsciiWithOneLineFeedAtTheEnd) {
  const Packet packet = Packet::Create(
      PacketType::Flag,
      FlagPacket{"Critical failure (core dumped)", "line1\nline2 \xC3\xA9\xF0\x9F\x9A\x82\r"});
  const std::string frame = EncodeFrame(packet);
  EXPECT_EQ(frame.find('\n'), frame.size() - 1);
  // The unsigned type matters: where plain char is signed, a byte such as 0xC3 would be negative
  // and pass the comparison.
  for (unsigned char byte : frame) EXPECT_LT(byte, 0x80);
}

// The frame written in one pass is the frame of the envelope Create makes.
template <class Record>
void ExpectOnePassFrame(PacketType type, const Record& record) {
  EXPECT_EQ(EncodeFrame(type, record), EncodeFrame(Packet::Create(type, record)));
}

TEST(EncodeFrameTest, OnePassFrameEqualsTheFrameOfTheCreatedEnvelope) {
  ClientGameStateUpdate update;
  update.Trains.push_back({-1, 1e15, -6.123233995736766e-17});
  update.Trains.push_back({2, -0.0, 412.34567890123456});
  update.Switches.push_back({2147483647, true, 1e-5, 123456789012345.0});
  update.IsCriticalFailure = true;
  ExpectOnePassFrame(PacketType::StateUpdate, update);
  ExpectOnePassFrame(PacketType::StateUpdate, ClientGameStateUpdate{});
  // Includes a control byte and 0xFF, which never occurs in valid UTF-8. The check asks only that
  // both paths treat them alike, not for a particular output.
  ExpectOnePassFrame(PacketType::Flag,
                     FlagPacket{"Critical failure (core dumped)",
                                "a\"b\\c<&>'+` \xC3\xA9\xF0\x9F\x9A\x82\n\x01\xFF"});
  ExpectOnePassFrame(PacketType::AuthResponse, AuthResponsePacket{"t", std::nullopt});
  ExpectOnePassFrame(static_cast<PacketType>(-7), SetSwitchPacket{-3, true});
  ExpectOnePassFrame(PacketType::RequestUpdate, RequestUpdatePacket{});
  ExpectOnePassFrame(PacketType::Auth, AuthPacket{"", "\\u0022"});
}

// JSON has no number for NaN or infinity, so encoding must throw instead of writing text that
// readers would reject.
TEST(EncodeFrameTest, OnePassFrameRefusesNonFiniteDoubles) {
  ClientGameStateUpdate update;
  update.Trains.push_back({1, 0, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_THROW(EncodeFrame(PacketType::StateUpdate, update), EncodeError);
}

TEST(EncodePacketTest, DoublesTheRecordsEscapes) {
  const Packet packet =
      Packet::Create(PacketType::AuthResponse, AuthResponsePacket{"\xC3\xA9\"", "\\"});
  EXPECT_EQ(packet.Payload, R"({"Ticket":"\u00E9\u0022","Message":"\\"})");
  EXPECT_EQ(EncodePacket(packet),
            R"({"Type":5,"Payload":"{\u0022Ticket\u0022:\u0022\\u00E9\\u0022\u0022,)"
            R"(\u0022Message\u0022:\u0022\\\\\u0022}"})");
}

TEST(EncodePacketTest, WritesNullPayloadAndAnyTypeCode) {
  EXPECT_EQ(EncodePacket(Packet{}), R"({"Type":0,"Payload":null})");
  EXPECT_EQ(EncodePacket(Packet{static_cast<PacketType>(-7), "{}"}),
            R"({"Type":-7,"Payload":"{}"})");
}

TEST(PacketCreateTest, RefusesNonFiniteDoubles) {
  ClientGameStateUpdate update;
  update.Switches.push_back({1, false, std::numeric_limits<double>::infinity(), 0});
  EXPECT_THROW(Packet::Create(PacketType::StateUpdate, update), EncodeError);
}

// One input line and what must come of it. When ok is false, type and payload are not read. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits or
// underscores.
struct EnvelopeCase {
  const char* name;
  std::string line;
  bool ok;
  std::int32_t type;
  std::optional<std::string> payload;
};

class DecodePacketTest : public ::testing::TestWithParam<EnvelopeCase> {};

TEST_P(DecodePacketTest, FollowsTheReaderRules) {
  const EnvelopeCase& c = GetParam();
  if (!c.ok) {
    EXPECT_THROW(DecodePacket(c.line), DecodeError);
    return;
  }
  const std::optional<Packet> packet = DecodePacket(c.line);
  ASSERT_TRUE(packet);
  EXPECT_EQ(static_cast<std::int32_t>(packet->Type), c.type);
  EXPECT_EQ(packet->Payload, c.payload);
}

// Skipped members face looser rules: 1e400 and a lone surrogate pass under X but fail in Type or
// Payload. Type must be written as a plain 32-bit integer, so 4.0 and 4e0 fail although their
// value is 4. With duplicates the last one wins, yet a bad earlier one is still an error. An
// absent Type reads as 0 and an absent Payload as nullopt. NulAfterObject passes its length, 12,
// because a string built from the literal alone would stop at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodePacketTest,
    ::testing::Values(
        EnvelopeCase{"RequestUpdate", R"({"Type":4,"Payload":"{}"})", true, 4, "{}"},
        EnvelopeCase{"NoPayload", R"({"Type":4})", true, 4, std::nullopt},
        EnvelopeCase{"NamesAreCaseSensitive", R"({"type":4,"payload":"{}"})", true, 0,
                     std::nullopt},
        EnvelopeCase{"UnknownMembersSkipped", R"({"Type":7,"Payload":null,"Extra":[1,{"a":2}]})",
                     true, 7, std::nullopt},
        EnvelopeCase{"QuoteEscapesAlike",
                     R"({"Type":3,"Payload":"{\"SwitchId\":3,\u0022TargetSwitched\u0022:true}"})",
                     true, 3, R"({"SwitchId":3,"TargetSwitched":true})"},
        EnvelopeCase{"LastDuplicateWins", R"({"Type":1,"Payload":"a","Type":99,"Payload":null})",
                     true, 99, std::nullopt},
        EnvelopeCase{"Int32Extremes", R"({"Type":-2147483648})", true, -2147483647 - 1,
                     std::nullopt},
        EnvelopeCase{"NegativeZeroType", R"({"Type":-0})", true, 0, std::nullopt},
        EnvelopeCase{"EscapedNames", R"({"T\u0079pe":3,"Payl\u006Fad":"x"})", true, 3, "x"},
        EnvelopeCase{"ManyMembers", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"Type":9})",
                     true, 9, std::nullopt},
        EnvelopeCase{"EscapedPayload", R"({"Type":1,"Payload":"\b\f\n\r\t\/\\\"\u00e9"})", true, 1,
                     "\b\f\n\r\t/\\\"\xC3\xA9"},
        EnvelopeCase{"SurrogatePairPayload", R"({"Type":1,"Payload":"\uD83D\uDE86"})", true, 1,
                     "\xF0\x9F\x9A\x86"},
        EnvelopeCase{"EmptyObject", "{}", true, 0, std::nullopt},
        EnvelopeCase{"SurroundingSpaces", " \t{\"Type\":1} ", true, 1, std::nullopt},
        EnvelopeCase{"NonAsciiPayload", "{\"Type\":1,\"Payload\":\"\xC3\xA9\"}", true, 1,
                     "\xC3\xA9"},
        EnvelopeCase{"SkippedNumberBeyondDouble", R"({"Type":4,"X":[1e400]})", true, 4,
                     std::nullopt},
        EnvelopeCase{"SkippedLoneSurrogate", R"({"Type":4,"X":"\ud800"})", true, 4, std::nullopt},
        EnvelopeCase{"TypeBeyondDouble", R"({"Type":1e400})", false, 0, {}},
        EnvelopeCase{"PayloadWithLoneSurrogate", R"({"Type":1,"Payload":"\udc00"})", false, 0, {}},
        EnvelopeCase{"NulAfterObject", std::string("{\"Type\":4}\0x", 12), false, 0, {}},
        EnvelopeCase{"QuotedType", R"({"Type":"4"})", false, 0, {}},
        EnvelopeCase{"FractionType", R"({"Type":4.0})", false, 0, {}},
        EnvelopeCase{"ExponentType", R"({"Type":4e0})", false, 0, {}},
        EnvelopeCase{"NullType", R"({"Type":null})", false, 0, {}},
        EnvelopeCase{"TypeAboveInt32", R"({"Type":2147483648})", false, 0, {}},
        EnvelopeCase{"BadEarlierDuplicate", R"({"Type":"x","Type":4})", false, 0, {}},
        EnvelopeCase{"BadLaterDuplicate", R"({"Type":4,"Type":4.5})", false, 0, {}},
        EnvelopeCase{"TypeBeyondInt64", R"({"Type":12345678901234567890})", false, 0, {}},
        EnvelopeCase{"TypeAfterLeadingZero", R"({"Type":04})", false, 0, {}},
        EnvelopeCase{"ControlInPayload", "{\"Type\":1,\"Payload\":\"a\x01\"}", false, 0, {}},
        EnvelopeCase{"ObjectPayload", R"({"Type":4,"Payload":{}})", false, 0, {}},
        EnvelopeCase{"NumberPayload", R"({"Type":4,"Payload":5})", false, 0, {}},
        EnvelopeCase{"TrailingComma", R"({"Type":4,})", false, 0, {}},
        EnvelopeCase{"TextAfterObject", R"({"Type":4} x)", false, 0, {}},
        EnvelopeCase{"EmptyLine", "", false, 0, {}}, EnvelopeCase{"Spaces", "   ", false, 0, {}},
        EnvelopeCase{"PlainText", "hello", false, 0, {}}, EnvelopeCase{"Array", "[]", false, 0, {}},
        EnvelopeCase{"Number", "4", false, 0, {}}),
    [](const ::testing::TestParamInfo<EnvelopeCase>& info) { return info.param.name; });

TEST(DecodePacketTest, DecodesTheInboundExampleFrames) {
  const char snapshot_request[] = {0x7B, 0x22, 0x54, 0x79, 0x70, 0x65, 0x22, 0x3A, 0x34,
                                   0x2C, 0x22, 0x50, 0x61, 0x79, 0x6C, 0x6F, 0x61, 0x64,
                                   0x22, 0x3A, 0x22, 0x7B, 0x7D, 0x22, 0x7D, 0x0A};
  // Twenty-five characters of JSON and the line feed; a brace list of chars gets no terminating
  // NUL, so sizeof is the frame's length.
  static_assert(sizeof snapshot_request == 26);
  LineReader reader;
  reader.Feed(snapshot_request);
  reader.Feed(std::string(R"({"Type":3,"Payload":"{\"SwitchId\":3,\"TargetSwitched\":true}"})") +
              "\r\n");

  const std::optional<Packet> request = DecodePacket(reader.NextLine().value());
  ASSERT_TRUE(request);
  EXPECT_EQ(request->Type, PacketType::RequestUpdate);
  EXPECT_EQ(request->Payload, "{}");

  const std::optional<Packet> set_switch = DecodePacket(reader.NextLine().value());
  ASSERT_TRUE(set_switch);
  EXPECT_EQ(set_switch->Type, PacketType::SetSwitch);
  const std::optional<SetSwitchPacket> record = set_switch->GetData<SetSwitchPacket>();
  ASSERT_TRUE(record);
  EXPECT_EQ(record->SwitchId, 3);
  EXPECT_TRUE(record->TargetSwitched);
  EXPECT_FALSE(reader.NextLine());
}

// A literal null is valid input that means no envelope, so it gives an empty optional, unlike an
// empty line, which throws.
TEST(DecodePacketTest, LiteralNullGivesNoEnvelope) {
  EXPECT_FALSE(DecodePacket("null"));
  EXPECT_FALSE(DecodePacket(" null "));
}

TEST(DecodePacketTest, ErrorsDescribeTheFault) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"Type":"4"})", "property Type must be a 32-bit integer"},
      {R"({"Type":4,"Payload":{}})", "property Payload must be a string or null"},
      {"[1]", "expected a JSON object"},
      {"", "malformed JSON at byte 1"},
  };
  for (const auto& [line, message] : cases) {
    try {
      DecodePacket(line);
      ADD_FAILURE() << "no error for " << line;
    } catch (const DecodeError& error) {
      EXPECT_STREQ(error.what(), message);
    }
  }
}

TEST(GetDataTest, PayloadWithAnEscapedNulAfterTheRecordIsAnError) {
  const std::optional<Packet> packet =
      DecodePacket(R"({"Type":3,"Payload":"{\"SwitchId\":1}\u0000{{{"})");
  ASSERT_TRUE(packet);
  EXPECT_THROW(packet->GetData<SetSwitchPacket>(), DecodeError);
}

TEST(GetDataTest, DecodesThePayloadOrGivesNoRecord) {
  const std::optional<Packet> packet =
      DecodePacket(R"({"Type":3,"Payload":"{\"SwitchId\":-2,\"TargetSwitched\":true}"})");
  ASSERT_TRUE(packet);
  const std::optional<SetSwitchPacket> request = packet->GetData<SetSwitchPacket>();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->SwitchId, -2);
  EXPECT_TRUE(request->TargetSwitched);

  // An absent payload and the payload text null both mean no record. Broken JSON and a member of
  // the wrong type throw instead.
  const Packet no_payload{PacketType::SetSwitch, std::nullopt};
  EXPECT_FALSE(no_payload.GetData<SetSwitchPacket>());
  const Packet null_payload{PacketType::SetSwitch, "null"};
  EXPECT_FALSE(null_payload.GetData<SetSwitchPacket>());
  const Packet malformed{PacketType::SetSwitch, "{"};
  EXPECT_THROW(malformed.GetData<SetSwitchPacket>(), DecodeError);
  const Packet wrong_type{PacketType::Auth, R"({"Username":5})"};
  EXPECT_THROW(wrong_type.GetData<AuthPacket>(), DecodeError);
}

TEST(GetDataTest, UnwrapsWhatCreateWrapped) {
  const Packet sent =
      Packet::Create(PacketType::Flag, FlagPacket{"Critical failure (core dumped)", "F\xC3\xA9"});
  const std::optional<Packet> received = DecodePacket(EncodePacket(sent));
  ASSERT_TRUE(received);
  EXPECT_EQ(received->Type, PacketType::Flag);
  EXPECT_EQ(received->Payload, sent.Payload);
  const std::optional<FlagPacket> flag = received->GetData<FlagPacket>();
  ASSERT_TRUE(flag);
  EXPECT_EQ(flag->Message, "Critical failure (core dumped)");
  EXPECT_EQ(flag->Flag, "F\xC3\xA9");
}

}  // namespace
}  // namespace keldane
