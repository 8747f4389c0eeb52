#include "protocol/record_json.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "protocol/record_fields.h"

namespace keldane {

template <>
struct RecordFields<AuthPacket> {
  static constexpr std::tuple kAll{Field{"Username", &AuthPacket::Username},
                                   Field{"Password", &AuthPacket::Password}};
};

template <>
struct RecordFields<AuthResponsePacket> {
  static constexpr std::tuple kAll{Field{"Ticket", &AuthResponsePacket::Ticket, kRequired},
                                   Field{"Message", &AuthResponsePacket::Message}};
};

template <>
struct RecordFields<SetSwitchPacket> {
  static constexpr std::tuple kAll{Field{"SwitchId", &SetSwitchPacket::SwitchId},
                                   Field{"TargetSwitched", &SetSwitchPacket::TargetSwitched}};
};

template <>
struct RecordFields<RequestUpdatePacket> {
  static constexpr std::tuple<> kAll{};
};

template <>
struct RecordFields<ClientTrainState> {
  static constexpr std::tuple kAll{Field{"Id", &ClientTrainState::Id},
                                   Field{"X", &ClientTrainState::X},
                                   Field{"Y", &ClientTrainState::Y}};
};

template <>
struct RecordFields<ClientSwitchState> {
  static constexpr std::tuple kAll{
      Field{"Id", &ClientSwitchState::Id}, Field{"IsSwitched", &ClientSwitchState::IsSwitched},
      Field{"X", &ClientSwitchState::X}, Field{"Y", &ClientSwitchState::Y}};
};

template <>
struct RecordFields<ClientGameStateUpdate> {
  static constexpr std::tuple kAll{
      Field{"Trains", &ClientGameStateUpdate::Trains},
      Field{"Switches", &ClientGameStateUpdate::Switches},
      Field{"IsCriticalFailure", &ClientGameStateUpdate::IsCriticalFailure}};
};

template <>
struct RecordFields<FlagPacket> {
  static constexpr std::tuple kAll{Field{"Message", &FlagPacket::Message},
                                   Field{"Flag", &FlagPacket::Flag, kRequired}};
};

namespace {

// Whether two switches would be written alike: the same id, position and
// bits of their points (0 and -0 are written apart).
bool WrittenAlike(const ClientSwitchState& a, const ClientSwitchState& b) {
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

  bool Match(const std::vector<ClientSwitchState>& list, const JsonWriter& writer) const {
    return !text.empty() && in_json_string == writer.InJsonString() &&
           std::equal(list.begin(), list.end(), switches.begin(), switches.end(), WrittenAlike);
  }
};

}  // namespace

// A snapshot's switches, written through the cache above.
void WriteMember(JsonWriter& writer, const std::vector<ClientSwitchState>& switches) {
  thread_local WrittenSwitches last;
  if (last.Match(switches, writer)) {
    writer.Written(last.text);
    return;
  }
  const std::size_t start = writer.Length();
  writer.StartArray();
  for (const ClientSwitchState& item : switches) WriteFields(writer, item);
  writer.EndArray();
  last.switches = switches;
  last.in_json_string = writer.InJsonString();
  last.text.assign(writer.TextFrom(start));
}


namespace {

template <class Record>
std::string Encode(const Record& record) {
  JsonWriter writer;
  WriteFields(writer, record);
  return writer.TakeText();
}

}  // namespace

template <class Record>
std::optional<Record> DecodeRecord(std::string_view json) {
  return ReadRecordText<Record>(json);
}

// Every record type, both ways.
#define KELDANE_RECORD_JSON(Record)                                                  \
  void WriteRecord(JsonWriter& writer, const Record& record) { WriteFields(writer, record); } \
  std::string EncodeRecord(const Record& record) { return Encode(record); }          \
  template std::optional<Record> DecodeRecord<Record>(std::string_view);
KELDANE_RECORD_JSON(AuthPacket)
KELDANE_RECORD_JSON(AuthResponsePacket)
KELDANE_RECORD_JSON(SetSwitchPacket)
KELDANE_RECORD_JSON(RequestUpdatePacket)
KELDANE_RECORD_JSON(ClientTrainState)
KELDANE_RECORD_JSON(ClientSwitchState)
KELDANE_RECORD_JSON(ClientGameStateUpdate)
KELDANE_RECORD_JSON(FlagPacket)
#undef KELDANE_RECORD_JSON

}  // namespace keldane
