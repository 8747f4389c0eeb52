/*
 * Converts each packet record to JSON text and back. Writing goes through the WriteRecord
 * overloads, which EncodeRecord runs on a fresh writer and the frame encoder runs inside an open
 * Payload string; the switch list of a snapshot is copied from a per-thread cache when it has not
 * changed. Reading goes through DecodeRecord, which tries a quick flat reader where the record has
 * one, then parses a tree limited by the record's Shape and hands it to the matching Read. A
 * record's member names therefore appear in its writer, its Shape and its readers, and these must
 * be changed together.
 */
#include "protocol/record_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>

#include "json/decode_error.h"
#include "json/flat_json.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace keldane {
namespace {

// The records' member names, as the writer writes them.
constexpr JsonKey kFlagKey{"Flag"};
constexpr JsonKey kIdKey{"Id"};
constexpr JsonKey kIsCriticalFailureKey{"IsCriticalFailure"};
constexpr JsonKey kIsSwitchedKey{"IsSwitched"};
constexpr JsonKey kMessageKey{"Message"};
constexpr JsonKey kPasswordKey{"Password"};
constexpr JsonKey kSwitchIdKey{"SwitchId"};
constexpr JsonKey kSwitchesKey{"Switches"};
constexpr JsonKey kTargetSwitchedKey{"TargetSwitched"};
constexpr JsonKey kTicketKey{"Ticket"};
constexpr JsonKey kTrainsKey{"Trains"};
constexpr JsonKey kUsernameKey{"Username"};
constexpr JsonKey kXKey{"X"};
constexpr JsonKey kYKey{"Y"};

}  // namespace

void WriteRecord(JsonWriter& writer, const AuthPacket& record) {
  writer.StartObject();
  writer.Key(kUsernameKey);
  writer.OptionalString(record.Username);
  writer.Key(kPasswordKey);
  writer.OptionalString(record.Password);
  writer.EndObject();
}

void WriteRecord(JsonWriter& writer, const AuthResponsePacket& record) {
  writer.StartObject();
  writer.Key(kTicketKey);
  writer.OptionalString(record.Ticket);
  writer.Key(kMessageKey);
  writer.OptionalString(record.Message);
  writer.EndObject();
}

void WriteRecord(JsonWriter& writer, const SetSwitchPacket& record) {
  writer.StartObject();
  writer.Key(kSwitchIdKey);
  writer.Int32(record.SwitchId);
  writer.Key(kTargetSwitchedKey);
  writer.Bool(record.TargetSwitched);
  writer.EndObject();
}

// The record has no members, but an empty object is still written, because the Payload must hold a
// value that decodes as an object.
void WriteRecord(JsonWriter& writer, const RequestUpdatePacket& /*record*/) {
  writer.StartObject();
  writer.EndObject();
}

void WriteRecord(JsonWriter& writer, const ClientTrainState& record) {
  writer.StartObject();
  writer.Key(kIdKey);
  writer.Int32(record.Id);
  writer.Key(kXKey);
  writer.Double(record.X);
  writer.Key(kYKey);
  writer.Double(record.Y);
  writer.EndObject();
}

void WriteRecord(JsonWriter& writer, const ClientSwitchState& record) {
  writer.StartObject();
  writer.Key(kIdKey);
  writer.Int32(record.Id);
  writer.Key(kIsSwitchedKey);
  writer.Bool(record.IsSwitched);
  writer.Key(kXKey);
  writer.Double(record.X);
  writer.Key(kYKey);
  writer.Double(record.Y);
  writer.EndObject();
}

namespace {

// Whether two switches would be written alike: the same id, position and
// bits of their points (0 and -0 are written apart).
bool WrittenAlike(const ClientSwitchState& a, const ClientSwitchState& b) {
  // The doubles are compared by their bits because == calls 0 and -0 equal, and a cached "0" would
  // then be sent for a list that now holds -0.
  return a.Id == b.Id && a.IsSwitched == b.IsSwitched &&
         std::bit_cast<std::uint64_t>(a.X) == std::bit_cast<std::uint64_t>(b.X) &&
         std::bit_cast<std::uint64_t>(a.Y) == std::bit_cast<std::uint64_t>(b.Y);
}

// The list of switches a thread wrote last, with its text. A level's
// switches are the same in nearly every snapshot (their points never move,
// their positions seldom), so a thread that sends snapshots copies their text
// instead of writing it again.
struct WrittenSwitches {
  std::vector<ClientSwitchState> switches;
  bool in_json_string = false;
  std::string text;

  // The empty check matters before a thread's first write: an empty list would otherwise equal the
  // empty `switches` and nothing would be written, where "[]" is due. The string flag must agree
  // because text inside a JSON string has its quotes escaped and cannot stand in for the plain
  // form. Giving std::equal both ends makes lists of different lengths unequal.
  bool Match(const std::vector<ClientSwitchState>& list, const JsonWriter& writer) const {
    return !text.empty() && in_json_string == writer.InJsonString() &&
           std::equal(list.begin(), list.end(), switches.begin(), switches.end(), WrittenAlike);
  }
};

void WriteSwitches(JsonWriter& writer, const std::vector<ClientSwitchState>& switches) {
  // One list per thread, so no lock is needed. A thread that alternates between two different
  // lists writes them out each time, since each one replaces the other.
  thread_local WrittenSwitches last;
  if (last.Match(switches, writer)) {
    // The saved text already has the escaping that suits this writer, as Match has checked, so it
    // goes in as it stands.
    writer.Written(last.text);
    return;
  }
  // Taken after the member's key and before the array opens, so the saved text runs from the
  // opening bracket to the closing one and holds nothing of its surroundings.
  const std::size_t start = writer.Length();
  writer.StartArray();
  for (const ClientSwitchState& item : switches) WriteRecord(writer, item);
  writer.EndArray();
  // Reached only once the whole list is written. A NaN or infinite double throws EncodeError
  // above, which leaves the previous list and its text in place and still matching each other.
  last.switches = switches;
  last.in_json_string = writer.InJsonString();
  last.text.assign(writer.TextFrom(start));
}

}  // namespace

// Trains are written afresh in each snapshot; only the switches go through the cache.
void WriteRecord(JsonWriter& writer, const ClientGameStateUpdate& record) {
  writer.StartObject();
  writer.Key(kTrainsKey);
  writer.StartArray();
  for (const ClientTrainState& train : record.Trains) WriteRecord(writer, train);
  writer.EndArray();
  writer.Key(kSwitchesKey);
  WriteSwitches(writer, record.Switches);
  writer.Key(kIsCriticalFailureKey);
  writer.Bool(record.IsCriticalFailure);
  writer.EndObject();
}

void WriteRecord(JsonWriter& writer, const FlagPacket& record) {
  writer.StartObject();
  writer.Key(kMessageKey);
  writer.OptionalString(record.Message);
  writer.Key(kFlagKey);
  writer.OptionalString(record.Flag);
  writer.EndObject();
}

namespace {

template <class Record>
std::string Encode(const Record& record) {
  JsonWriter writer;
  WriteRecord(writer, record);
  return writer.TakeText();
}

// Tests presence, not content: callers pass true once the name has been seen, even if its value
// was null.
void RequireMember(bool present, std::string_view name) {
  if (!present) throw DecodeError("required property " + std::string(name) + " is missing");
}

// Readers, one for each record from a parsed object; nested records reuse
// them. The loops visit every member in document order, so a repeated
// name is checked each time and its last value stays. Each record's shape
// names the members its reader reads: nothing else of a message is built.

template <class Record>
struct Shape;

// A name that a reader looks for but its shape lacks would not be built, so the member would
// silently keep its default.
template <>
struct Shape<AuthPacket> {
  static constexpr JsonField kFields[] = {{"Username"}, {"Password"}};
};
template <>
struct Shape<AuthResponsePacket> {
  static constexpr JsonField kFields[] = {{"Ticket"}, {"Message"}};
};
template <>
struct Shape<SetSwitchPacket> {
  static constexpr JsonField kFields[] = {{"SwitchId"}, {"TargetSwitched"}};
};
template <>
struct Shape<RequestUpdatePacket> {
  // An empty span, because C++ has no arrays of length zero. The members of such an object are
  // skipped, whatever they are called.
  static constexpr std::span<const JsonField> kFields{};
};
template <>
struct Shape<ClientTrainState> {
  static constexpr JsonField kFields[] = {{"Id"}, {"X"}, {"Y"}};
};
template <>
struct Shape<ClientSwitchState> {
  static constexpr JsonField kFields[] = {{"Id"}, {"IsSwitched"}, {"X"}, {"Y"}};
};
template <>
struct Shape<FlagPacket> {
  static constexpr JsonField kFields[] = {{"Message"}, {"Flag"}};
};

// Stands between the specializations on purpose: those above must be declared before their shapes
// are used, and the snapshot's fields below take the addresses of two of these shapes.
template <class Record>
constexpr JsonShape kShape{Shape<Record>::kFields};

template <>
struct Shape<ClientGameStateUpdate> {
  // The second value is the shape of each object in the list, so unknown members inside a train or
  // a switch are skipped as well.
  static constexpr JsonField kFields[] = {{"Trains", &kShape<ClientTrainState>},
                                          {"Switches", &kShape<ClientSwitchState>},
                                          {"IsCriticalFailure"}};
};

// Neither member is required: {"Username":"a"} decodes with Password left null.
void Read(const JsonValue& object, AuthPacket& record) {
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "Username") {
      record.Username = ReadText(value, "Username");
    } else if (name == "Password") {
      record.Password = ReadText(value, "Password");
    }
  }
}

// The flag is set after ReadText returns, so {"Ticket":null} passes, {"Message":"hi"} fails in
// RequireMember, and a Ticket of the wrong type has already thrown.
void Read(const JsonValue& object, AuthResponsePacket& record) {
  bool has_ticket = false;
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "Ticket") {
      record.Ticket = ReadText(value, "Ticket");
      has_ticket = true;
    } else if (name == "Message") {
      record.Message = ReadText(value, "Message");
    }
  }
  RequireMember(has_ticket, "Ticket");
}

// Absent members keep the record's defaults: {"SwitchId":3} asks for switch 3 with TargetSwitched
// false.
void Read(const JsonValue& object, SetSwitchPacket& record) {
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "SwitchId") {
      record.SwitchId = ReadInt32(value, "SwitchId");
    } else if (name == "TargetSwitched") {
      record.TargetSwitched = ReadBool(value, "TargetSwitched");
    }
  }
}

// Called for its check alone: a value that is not an object throws, and the members of one that is
// are ignored.
void Read(const JsonValue& object, RequestUpdatePacket& /*record*/) { ReadObject(object); }

void Read(const JsonValue& object, ClientTrainState& record) {
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "Id") {
      record.Id = ReadInt32(value, "Id");
    } else if (name == "X") {
      record.X = ReadDouble(value, "X");
    } else if (name == "Y") {
      record.Y = ReadDouble(value, "Y");
    }
  }
}

void Read(const JsonValue& object, ClientSwitchState& record) {
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "Id") {
      record.Id = ReadInt32(value, "Id");
    } else if (name == "IsSwitched") {
      record.IsSwitched = ReadBool(value, "IsSwitched");
    } else if (name == "X") {
      record.X = ReadDouble(value, "X");
    } else if (name == "Y") {
      record.Y = ReadDouble(value, "Y");
    }
  }
}

// Quick readers of the small records that clients send, from a flat object
// (see flat_json.h). Each gives up (false) on anything its full reader
// above might read differently or refuse, so the full reader decides those.

bool ReadFlat(const FlatObject& object, SetSwitchPacket& record) {
  // A false return can leave the record half filled, so the caller must discard it. With
  // {"SwitchId":7,"TargetSwitched":1} the id 7 is stored before the number is turned down; the
  // full reader then starts over and throws DecodeError.
  for (const FlatMember& member : object) {
    const FlatValue& value = member.value;
    if (member.name == "SwitchId") {
      const std::optional<std::int32_t> id = AsInt32(value);
      if (!id) return false;
      record.SwitchId = *id;
    } else if (member.name == "TargetSwitched") {
      if (value.kind != FlatValue::Kind::Boolean) return false;
      record.TargetSwitched = value.boolean;
    }
  }
  return true;
}

bool ReadFlat(const FlatObject& object, AuthPacket& record) {
  for (const FlatMember& member : object) {
    // Picks the member to fill, so both names share the same handling of null, string and other
    // kinds.
    std::optional<std::string>* text = member.name == "Username"   ? &record.Username
                                       : member.name == "Password" ? &record.Password
                                                                   : nullptr;
    if (text == nullptr) continue;
    if (member.value.kind == FlatValue::Kind::Null) {
      text->reset();
    } else if (member.value.kind == FlatValue::Kind::String) {
      // A repeated name starts over from empty text: "ab" followed by "cd" gives "cd", not "abcd".
      // In the same way a later null clears an earlier string.
      AppendFlatText(text->emplace(), member.value);
    } else {
      return false;
    }
  }
  return true;
}

// Holds for SetSwitchPacket and AuthPacket, the two records with an overload above. A new ReadFlat
// overload has to be declared before this concept; placed later it would not be found, and its
// record would go to the full reader without any compile error.
template <class Record>
concept ReadWhenFlat = requires(const FlatObject& object, Record& record) {
  ReadFlat(object, record);
};

// Each item is created with its defaults and filled in place, so members absent from one object do
// not take values from the item before it. The Read overload for Item must be declared above.
template <class Item>
std::vector<Item> ReadItems(const JsonValue& value, std::string_view name) {
  std::vector<Item> items;
  for (const JsonValue& object : ReadObjectList(value, name)) Read(object, items.emplace_back());
  return items;
}

// Each occurrence of a list builds a new vector and assigns it, so a second "Trains" replaces the
// first instead of extending it. Both lists are left empty when their names are absent.
void Read(const JsonValue& object, ClientGameStateUpdate& record) {
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "Trains") {
      record.Trains = ReadItems<ClientTrainState>(value, "Trains");
    } else if (name == "Switches") {
      record.Switches = ReadItems<ClientSwitchState>(value, "Switches");
    } else if (name == "IsCriticalFailure") {
      record.IsCriticalFailure = ReadBool(value, "IsCriticalFailure");
    }
  }
}

// Only Flag is required; a notice without Message decodes with a null Message.
void Read(const JsonValue& object, FlagPacket& record) {
  bool has_flag = false;
  for (const auto& [name, value] : ReadObject(object)) {
    if (name == "Message") {
      record.Message = ReadText(value, "Message");
    } else if (name == "Flag") {
      record.Flag = ReadText(value, "Flag");
      has_flag = true;
    }
  }
  RequireMember(has_flag, "Flag");
}

}  // namespace

std::string EncodeRecord(const AuthPacket& record) { return Encode(record); }
std::string EncodeRecord(const AuthResponsePacket& record) { return Encode(record); }
std::string EncodeRecord(const SetSwitchPacket& record) { return Encode(record); }
std::string EncodeRecord(const RequestUpdatePacket& record) { return Encode(record); }
std::string EncodeRecord(const ClientTrainState& record) { return Encode(record); }
std::string EncodeRecord(const ClientSwitchState& record) { return Encode(record); }
std::string EncodeRecord(const ClientGameStateUpdate& record) { return Encode(record); }
std::string EncodeRecord(const FlagPacket& record) { return Encode(record); }

// The quick path can only accept. Whatever it turns down, be it the literal null, a wrong type or
// broken JSON, is parsed again in full, so nullopt and DecodeError have a single source.
template <class Record>
std::optional<Record> DecodeRecord(std::string_view json) {
  if constexpr (ReadWhenFlat<Record>) {
    FlatObject object;
    Record record;
    if (ReadFlatObject(json, object) && ReadFlat(object, record)) return record;
  }
  const JsonValue root = ParseJson(json, &kShape<Record>);
  if (root.kind == JsonValue::Kind::Null) return std::nullopt;
  // A new record, separate from the one in the quick path, so values stored there before it gave
  // up do not show through as defaults.
  Record record;
  Read(root, record);
  return record;
}

// The template's body is visible only in this file, so each record that callers decode needs a
// line here, or linking fails.
template std::optional<AuthPacket> DecodeRecord<AuthPacket>(std::string_view);
template std::optional<AuthResponsePacket> DecodeRecord<AuthResponsePacket>(std::string_view);
template std::optional<SetSwitchPacket> DecodeRecord<SetSwitchPacket>(std::string_view);
template std::optional<RequestUpdatePacket> DecodeRecord<RequestUpdatePacket>(std::string_view);
template std::optional<ClientTrainState> DecodeRecord<ClientTrainState>(std::string_view);
template std::optional<ClientSwitchState> DecodeRecord<ClientSwitchState>(std::string_view);
template std::optional<ClientGameStateUpdate> DecodeRecord<ClientGameStateUpdate>(std::string_view);
template std::optional<FlagPacket> DecodeRecord<FlagPacket>(std::string_view);

}  // namespace keldane
