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

// Whether two switches are written alike.
bool WrittenAlike(const ClientSwitchState& a, const ClientSwitchState& b) {
  // The doubles are compared by their bits because == calls 0 and -0 equal, and a cached "0" would
  // then be sent for a list that now holds -0.
  return a.Id == b.Id && a.IsSwitched == b.IsSwitched &&
         std::bit_cast<std::uint64_t>(a.X) == std::bit_cast<std::uint64_t>(b.X) &&
         std::bit_cast<std::uint64_t>(a.Y) == std::bit_cast<std::uint64_t>(b.Y);
}

}  // namespace

// A snapshot's switches, copied from `out.switches` when they are the ones
// written last.
void WriteMember(RecordOut out, const std::vector<ClientSwitchState>& switches) {
  WrittenSwitches* last = out.switches;
  JsonWriter& writer = out.json;
  if (last != nullptr && !last->text.empty() && last->in_json_string == writer.InJsonString() &&
      std::equal(switches.begin(), switches.end(), last->switches.begin(), last->switches.end(),
                 WrittenAlike)) {
    writer.Written(last->text);
    return;
  }
  const std::size_t start = writer.Length();
  writer.StartArray();
  for (const ClientSwitchState& item : switches) WriteFields(out, item);
  writer.EndArray();
  if (last == nullptr) return;
  last->switches = switches;
  last->in_json_string = writer.InJsonString();
  last->text.assign(writer.TextFrom(start));
}

namespace {

template <class Record>
std::string Encode(const Record& record) {
  JsonWriter writer;
  WriteFields({writer}, record);
  return writer.TakeText();
}

}  // namespace

template <class Record>
std::optional<Record> DecodeRecord(std::string_view json) {
  return ReadRecordText<Record>(json);
}

// Every record type, both ways.
#define KELDANE_RECORD_JSON(Record)                                                   \
  void WriteRecord(RecordOut out, const Record& record) { WriteFields(out, record); } \
  std::string EncodeRecord(const Record& record) { return Encode(record); }           \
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
