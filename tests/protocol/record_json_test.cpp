#include "protocol/record_json.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "json/decode_error.h"
#include "json/encode_error.h"
#include "protocol/packet.h"

namespace keldane {
namespace {

constexpr const char* kTicket = "0f8fad5b-d9cb-469f-a165-70867728950e";

ClientGameStateUpdate OneTrainOneSwitch() {
  ClientGameStateUpdate update;
  update.Trains.push_back({1, 12.5, 40.0});
  update.Switches.push_back({3, true, 0.0, -1.25});
  return update;
}

TEST(EncodeRecordTest, AuthResponseIs72Characters) {
  const std::string text = EncodeRecord(AuthResponsePacket{kTicket, "Connected."});
  EXPECT_EQ(text, std::string(R"({"Ticket":")") + kTicket + R"(","Message":"Connected."})");
  // There are 11 characters before the ticket, 36 in it and 25 after it: 11 + 36 + 25 = 72.
  EXPECT_EQ(text.size(), 72u);
}

// An unset text keeps its member, with the value null. Ticket depends on this, since the decoder
// accepts it as null but rejects a record without it.
TEST(EncodeRecordTest, WritesNullTextsAsNull) {
  EXPECT_EQ(EncodeRecord(AuthResponsePacket{kTicket, std::nullopt}),
            std::string(R"({"Ticket":")") + kTicket + R"(","Message":null})");
  EXPECT_EQ(EncodeRecord(AuthPacket{}), R"({"Username":null,"Password":null})");
}

TEST(EncodeRecordTest, WritesSnapshotMembersInDeclaredOrder) {
  EXPECT_EQ(
      EncodeRecord(OneTrainOneSwitch()),
      R"({"Trains":[{"Id":1,"X":12.5,"Y":40}],)"
      R"("Switches":[{"Id":3,"IsSwitched":true,"X":0,"Y":-1.25}],"IsCriticalFailure":false})");
  EXPECT_EQ(EncodeRecord(ClientGameStateUpdate{}),
            R"({"Trains":[],"Switches":[],"IsCriticalFailure":false})");
}

// A writer that has written snapshots writes the next one as a writer that
// never has: whether its switches are the last ones written, differ in one
// position, or in the sign of a zero, and after a snapshot it refused.
TEST(EncodeRecordTest, ASnapshotIsWrittenAsIfNoneCameBefore) {
  ClientGameStateUpdate base = OneTrainOneSwitch();
  base.Switches.push_back({-4, false, 3.5, 0.0});
  ClientGameStateUpdate switched = base;
  switched.Switches[1].IsSwitched = true;
  ClientGameStateUpdate negative_zero = base;
  negative_zero.Switches[1].Y = -0.0;
  ClientGameStateUpdate fewer = base;
  fewer.Switches.pop_back();
  const std::vector<ClientGameStateUpdate> sequence = {base,          base,  switched, base,
                                                       negative_zero, fewer, base};

  // One worker's encoder for the frames, and one list of switches written
  // last for the records, which are written as they stand and inside a JSON
  // string in turn.
  FrameEncoder encoder;
  WrittenSwitches switches;
  std::vector<std::string> here;
  for (const ClientGameStateUpdate& update : sequence) {
    JsonWriter plain;
    WriteRecord({plain, &switches}, update);
    here.push_back(plain.TakeText());
    JsonWriter nested;
    nested.StartJsonString();
    WriteRecord({nested, &switches}, update);
    nested.EndJsonString();
    here.push_back(nested.TakeText());
    here.push_back(encoder.Encode(PacketType::StateUpdate, update));
  }
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const std::string fresh_record = EncodeRecord(sequence[i]);
    JsonWriter fresh_nested;
    fresh_nested.String(fresh_record);
    EXPECT_EQ(here[3 * i], fresh_record) << i;
    EXPECT_EQ(here[3 * i + 1], fresh_nested.TakeText()) << i;
    EXPECT_EQ(here[3 * i + 2], EncodeFrame(PacketType::StateUpdate, sequence[i])) << i;
  }
  EXPECT_NE(here[0], here[6]);
  EXPECT_NE(here[0], here[12]);

  ClientGameStateUpdate refused = base;
  refused.Switches[1].X = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(encoder.Encode(PacketType::StateUpdate, refused), EncodeError);
  EXPECT_EQ(encoder.Encode(PacketType::StateUpdate, base),
            EncodeFrame(PacketType::StateUpdate, base));
}

TEST(EncodeRecordTest, WritesFlagWithItsTextEscaped) {
  FlagPacket flag{"Critical failure (core dumped)", "FLAG{a<b & \"c\" \xC3\xA9}"};
  // The delimiter j is needed because the expected text has a closing parenthesis followed by a
  // quote after "dumped", which would end a plain raw string. The escapes use uppercase hex
  // digits.
  EXPECT_EQ(EncodeRecord(flag), R"j({"Message":"Critical failure (core dumped)",)j"
                                R"("Flag":"FLAG{a\u003Cb \u0026 \u0022c\u0022 \u00E9}"})");
}

TEST(EncodeRecordTest, WritesTheRemainingRecords) {
  EXPECT_EQ(EncodeRecord(SetSwitchPacket{-2, true}), R"({"SwitchId":-2,"TargetSwitched":true})");
  EXPECT_EQ(EncodeRecord(RequestUpdatePacket{}), "{}");
  // The four UTF-8 bytes are U+1F682, which needs a surrogate pair: 0x1F682 - 0x10000 = 0xF682,
  // whose upper ten bits, 0x3D, give D83D and whose lower ten, 0x282, give DE82.
  EXPECT_EQ(EncodeRecord(AuthPacket{"op\xF0\x9F\x9A\x82", "pw"}),
            R"({"Username":"op\uD83D\uDE82","Password":"pw"})");
}

TEST(EncodeRecordTest, RefusesNonFiniteCoordinates) {
  ClientGameStateUpdate update;
  update.Trains.push_back({1, std::numeric_limits<double>::quiet_NaN(), 0});
  EXPECT_THROW(EncodeRecord(update), EncodeError);
  EXPECT_THROW(
      EncodeRecord(ClientSwitchState{1, false, 0, -std::numeric_limits<double>::infinity()}),
      EncodeError);
}

// Decoding: one row per text, with the expected record or an error.

struct SetSwitchCase {
  const char* json;
  std::optional<SetSwitchPacket> expected;  // nullopt: a DecodeError
};

// Absent members read as 0 and false. Names match by exact case, so switchId is skipped like other
// unknown members. An integer must be written as one, which makes 5.0 and 5e0 errors. With
// duplicates the last value wins, so 1 then 7 gives 7.
TEST(DecodeRecordTest, SetSwitchFollowsTheReaderRules) {
  const SetSwitchCase cases[] = {
      {R"({"SwitchId":-2,"TargetSwitched":true})", SetSwitchPacket{-2, true}},
      {R"({"SwitchId":5})", SetSwitchPacket{5, false}},
      {R"({})", SetSwitchPacket{0, false}},
      {R"({"switchId":5,"targetSwitched":true})", SetSwitchPacket{0, false}},
      {R"({"SwitchId":1,"Extra":{"a":[1,2,{"b":null}]},"TargetSwitched":true})",
       SetSwitchPacket{1, true}},
      {R"({"SwitchId":1,"SwitchId":7})", SetSwitchPacket{7, false}},
      {R"({"SwitchId":-0,"TargetSwitched":false,"TargetSwitched":true})", SetSwitchPacket{0, true}},
      {R"({"Sw\u0069tchId":5,"Other":"x"})", SetSwitchPacket{5, false}},
      {R"( { "SwitchId" : 3 , "TargetSwitched" : true } )", SetSwitchPacket{3, true}},
      {R"({"SwitchId":2147483647})", SetSwitchPacket{2147483647, false}},
      {R"({"SwitchId":-2147483648})", SetSwitchPacket{-2147483647 - 1, false}},
      {R"({"SwitchId":"5"})", std::nullopt},
      {R"({"SwitchId":5.5})", std::nullopt},
      {R"({"SwitchId":5.0})", std::nullopt},
      {R"({"SwitchId":5e0})", std::nullopt},
      {R"({"SwitchId":null})", std::nullopt},
      {R"({"SwitchId":2147483648})", std::nullopt},
      {R"({"SwitchId":"x","SwitchId":1})", std::nullopt},  // every occurrence is checked
      {R"({"SwitchId":1,"SwitchId":"x"})", std::nullopt},
      {R"({"SwitchId":1,"TargetSwitched":true,"TargetSwitched":null})", std::nullopt},
      {R"({"SwitchId":99999999999999999999})", std::nullopt},
      {R"({"TargetSwitched":1})", std::nullopt},
      {R"({"TargetSwitched":"true"})", std::nullopt},
      {R"({"TargetSwitched":null})", std::nullopt},
      {R"([])", std::nullopt},
      {R"(5)", std::nullopt},
  };
  for (const SetSwitchCase& c : cases) {
    SCOPED_TRACE(c.json);
    // Since nullopt stands for an error here, a row cannot express the empty result of a literal
    // null; LiteralNullGivesNoRecord covers that.
    if (!c.expected) {
      EXPECT_THROW(DecodeRecord<SetSwitchPacket>(c.json), DecodeError);
      continue;
    }
    const std::optional<SetSwitchPacket> decoded = DecodeRecord<SetSwitchPacket>(c.json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->SwitchId, c.expected->SwitchId);
    EXPECT_EQ(decoded->TargetSwitched, c.expected->TargetSwitched);
  }
}

// The separate ok flag is needed because nullopt is a valid expectation for either text, meaning
// null or absent.
struct AuthCase {
  const char* json;
  bool ok;
  std::optional<std::string> username;
  std::optional<std::string> password;
};

TEST(DecodeRecordTest, AuthTakesTextsOrNull) {
  const AuthCase cases[] = {
      {R"({"Username":"op","Password":"Tr41n-C0ntr"})", true, "op", "Tr41n-C0ntr"},
      {R"({"Username":null})", true, std::nullopt, std::nullopt},
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"Username":"\u00e9\"","username":"x"})", true, "\xC3\xA9\"", std::nullopt},
      {R"({"Username":"a","Username":null})", true, std::nullopt, std::nullopt},
      {R"({"Password":"p\"w","Username":"\uD83D\uDE82"})", true, "\xF0\x9F\x9A\x82", "p\"w"},
      {R"({"Username":"a","Username":5})", false, {}, {}},
      {R"({"Username":1})", false, {}, {}},
      {R"({"Password":true})", false, {}, {}},
      {R"({"Password":["a"]})", false, {}, {}},
      {R"({"Password":{}})", false, {}, {}},
  };
  for (const AuthCase& c : cases) {
    SCOPED_TRACE(c.json);
    if (!c.ok) {
      EXPECT_THROW(DecodeRecord<AuthPacket>(c.json), DecodeError);
      continue;
    }
    const std::optional<AuthPacket> decoded = DecodeRecord<AuthPacket>(c.json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Username, c.username);
    EXPECT_EQ(decoded->Password, c.password);
  }
}

// Required means that the name must appear, in its exact case, while its value may be null.
// Message is not required in a FlagPacket: the first text leaves it out and still decodes.
TEST(DecodeRecordTest, RequiredMembersMayBeNullButNotAbsent) {
  const std::optional<FlagPacket> null_flag = DecodeRecord<FlagPacket>(R"({"Flag":null})");
  ASSERT_TRUE(null_flag);
  EXPECT_FALSE(null_flag->Flag);
  EXPECT_THROW(DecodeRecord<FlagPacket>(R"({"Message":"m"})"), DecodeError);

  const auto null_ticket = DecodeRecord<AuthResponsePacket>(R"({"Ticket":null,"Message":"m"})");
  ASSERT_TRUE(null_ticket);
  EXPECT_FALSE(null_ticket->Ticket);
  EXPECT_EQ(null_ticket->Message, "m");
  EXPECT_THROW(DecodeRecord<AuthResponsePacket>(R"({"Message":"Connected."})"), DecodeError);
  EXPECT_THROW(DecodeRecord<AuthResponsePacket>(R"({"ticket":"x"})"), DecodeError);
}

TEST(DecodeRecordTest, LiteralNullGivesNoRecord) {
  EXPECT_FALSE(DecodeRecord<SetSwitchPacket>("null"));
  EXPECT_FALSE(DecodeRecord<FlagPacket>(" null "));
}

// A null or absent list reads as an empty one. Inside a list the rule is stricter: a null element
// is an error, and one bad member in one train fails the whole snapshot.
TEST(DecodeRecordTest, SnapshotListsMayBeNullOrAbsent) {
  const auto absent = DecodeRecord<ClientGameStateUpdate>(R"({"IsCriticalFailure":true})");
  ASSERT_TRUE(absent);
  EXPECT_TRUE(absent->Trains.empty());
  EXPECT_TRUE(absent->IsCriticalFailure);

  const auto null_lists = DecodeRecord<ClientGameStateUpdate>(R"({"Trains":null,"Switches":null})");
  ASSERT_TRUE(null_lists);
  EXPECT_TRUE(null_lists->Trains.empty());
  EXPECT_TRUE(null_lists->Switches.empty());

  EXPECT_THROW(DecodeRecord<ClientGameStateUpdate>(R"({"Trains":{}})"), DecodeError);
  EXPECT_THROW(DecodeRecord<ClientGameStateUpdate>(R"({"Trains":[null]})"), DecodeError);
  EXPECT_THROW(DecodeRecord<ClientGameStateUpdate>(R"({"Trains":[{"X":"1"}]})"), DecodeError);
}

template <class Record>
std::string FaultOf(const char* json) {
  try {
    DecodeRecord<Record>(json);
  } catch (const DecodeError& error) {
    return error.what();
  }
  return "no fault";
}

// A text with several faults is refused for a syntax fault anywhere in it,
// else for its first value of a wrong type in document order (a list's items
// that are not objects before anything inside them), else for a missing
// required member.
TEST(DecodeRecordTest, ReportsTheFaultThatComesFirst) {
  struct Case {
    const char* json;
    std::string fault;
  };
  const Case switch_cases[] = {
      {R"({"SwitchId":"5","TargetSwitched":1})", "property SwitchId must be a 32-bit integer"},
      {R"({"TargetSwitched":1,"SwitchId":"5"})", "property TargetSwitched must be true or false"},
      {R"({"SwitchId":"5",})", "malformed JSON at byte 17"},
      {R"({"SwitchId":"5"} x)", "malformed JSON at byte 18"},
      {R"({"x":1e999,})", "malformed JSON at byte 8"},  // the big number counts as one byte
      {R"({"x" 1e400})", "malformed JSON at byte 6"},   // also where it is the fault
      {R"({"x":1e999-1})", "malformed JSON at byte 10"},
      {R"([{"SwitchId":"5"}])", "expected a JSON object"},
  };
  for (const Case& c : switch_cases) EXPECT_EQ(FaultOf<SetSwitchPacket>(c.json), c.fault) << c.json;
  const Case snapshot_cases[] = {
      {R"({"Trains":[{"Id":"1"},5],"IsCriticalFailure":1})",
       "property Trains must be an array of JSON objects"},
      {R"({"Trains":[{"Id":"1"}],"IsCriticalFailure":1})", "property Id must be a 32-bit integer"},
      {R"({"IsCriticalFailure":1,"Trains":5})", "property IsCriticalFailure must be true or false"},
  };
  for (const Case& c : snapshot_cases) {
    EXPECT_EQ(FaultOf<ClientGameStateUpdate>(c.json), c.fault) << c.json;
  }
  EXPECT_EQ(FaultOf<FlagPacket>(R"({"Message":5})"), "property Message must be a string or null");
}

// The rejected value starts with an escape character, as terminal control sequences do. The
// message names the expected member and repeats nothing from the input, so such characters do not
// reach a log through it.
TEST(DecodeRecordTest, ErrorTextsNameOurPropertiesOnly) {
  try {
    DecodeRecord<SetSwitchPacket>(R"({"SwitchId":"\u001b[2J"})");
    FAIL() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "property SwitchId must be a 32-bit integer");
  }
  try {
    DecodeRecord<FlagPacket>(R"({"Message":"m"})");
    FAIL() << "no error";
  } catch (const DecodeError& error) {
    EXPECT_STREQ(error.what(), "required property Flag is missing");
  }
}

// Round trips: what EncodeRecord writes, DecodeRecord reads back unchanged.

template <class Record>
Record RoundTrip(const Record& record) {
  // ASSERT_TRUE cannot be used in a function that returns a value, because it expands to a bare
  // return. A failed decode is recorded instead, and the default record keeps the caller from
  // reading an empty optional.
  const std::optional<Record> decoded = DecodeRecord<Record>(EncodeRecord(record));
  EXPECT_TRUE(decoded);
  return decoded.value_or(Record{});
}

TEST(RecordRoundTripTest, EveryRecordReadsBackUnchanged) {
  const AuthPacket auth = RoundTrip(AuthPacket{"op\xC3\xA9\"<\\", std::nullopt});
  EXPECT_EQ(auth.Username, "op\xC3\xA9\"<\\");
  EXPECT_FALSE(auth.Password);

  const AuthResponsePacket response = RoundTrip(AuthResponsePacket{kTicket, "Connected."});
  EXPECT_EQ(response.Ticket, kTicket);
  EXPECT_EQ(response.Message, "Connected.");

  const SetSwitchPacket set = RoundTrip(SetSwitchPacket{-7, true});
  EXPECT_EQ(set.SwitchId, -7);
  EXPECT_TRUE(set.TargetSwitched);

  EXPECT_TRUE(DecodeRecord<RequestUpdatePacket>(EncodeRecord(RequestUpdatePacket{})));

  const FlagPacket flag = RoundTrip(FlagPacket{std::nullopt, "\xF0\x9F\x9A\x82\n"});
  EXPECT_FALSE(flag.Message);
  EXPECT_EQ(flag.Flag, "\xF0\x9F\x9A\x82\n");

  ClientGameStateUpdate update = OneTrainOneSwitch();
  // 5e-324 is the smallest positive double and -1.7976931348623157e308 the lowest finite one,
  // while 0.1 has no exact binary form. The comparisons below are exact, so the text must carry
  // enough digits to restore the same value.
  update.Trains.push_back({-1, 6.123233995736766e-17, -1.7976931348623157e308});
  update.Switches.push_back({2, false, 5e-324, 0.1});
  update.IsCriticalFailure = true;
  const ClientGameStateUpdate back = RoundTrip(update);
  ASSERT_EQ(back.Trains.size(), 2u);
  ASSERT_EQ(back.Switches.size(), 2u);
  // One index serves both lists; the fatal size checks above end the test before an access past
  // the end.
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.Trains[i].Id, update.Trains[i].Id);
    EXPECT_EQ(back.Trains[i].X, update.Trains[i].X);
    EXPECT_EQ(back.Trains[i].Y, update.Trains[i].Y);
    EXPECT_EQ(back.Switches[i].Id, update.Switches[i].Id);
    EXPECT_EQ(back.Switches[i].IsSwitched, update.Switches[i].IsSwitched);
    EXPECT_EQ(back.Switches[i].X, update.Switches[i].X);
    EXPECT_EQ(back.Switches[i].Y, update.Switches[i].Y);
  }
  EXPECT_TRUE(back.IsCriticalFailure);
}

}  // namespace
}  // namespace keldane
