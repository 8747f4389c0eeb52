#include "protocol/packet.h"

#include <cstdint>

#include "json/json_writer.h"
#include "protocol/record_fields.h"
#include "protocol/wire_format.h"

namespace keldane {

template <>
struct RecordFields<Packet> {
  static constexpr std::tuple kAll{Field{"Type", &Packet::Type},
                                   Field{"Payload", &Packet::Payload}};
};

namespace {

constexpr std::size_t kFrameReserveBytes = 2048;

// Writes the envelope up to its Payload's value.
void StartEnvelope(JsonWriter& writer, PacketType type) {
  const auto& [type_field, payload_field] = RecordFields<Packet>::kAll;
  writer.StartObject();
  writer.Key(type_field.key);
  WriteMember(writer, type);
  writer.Key(payload_field.key);
}

// Closes the envelope and ends the frame.
std::string FinishFrame(JsonWriter& writer) {
  writer.EndObject();
  std::string frame = writer.TakeText();
  frame.push_back(kFrameTerminator);
  return frame;
}

}  // namespace

std::string EncodePacket(const Packet& packet) {
  JsonWriter writer;
  WriteFields(writer, packet);
  return writer.TakeText();
}

std::string EncodeFrame(const Packet& packet) {
  std::string frame = EncodePacket(packet);
  frame.push_back(kFrameTerminator);
  return frame;
}

template <class Record>
void EncodeFrameInto(std::string& frame, PacketType type, const Record& record) {
  JsonWriter writer(std::move(frame));
  writer.Reserve(kFrameReserveBytes);
  StartEnvelope(writer, type);
  writer.StartJsonString();
  WriteRecord(writer, record);
  writer.EndJsonString();
  frame = FinishFrame(writer);
}

template <class Record>
std::string EncodeFrame(PacketType type, const Record& record) {
  std::string frame;
  EncodeFrameInto(frame, type, record);
  return frame;
}

// Every record type, both ways.
#define KELDANE_FRAME_ENCODERS(Record)                                    \
  template void EncodeFrameInto(std::string&, PacketType, const Record&); \
  template std::string EncodeFrame(PacketType, const Record&);
KELDANE_FRAME_ENCODERS(AuthPacket)
KELDANE_FRAME_ENCODERS(AuthResponsePacket)
KELDANE_FRAME_ENCODERS(SetSwitchPacket)
KELDANE_FRAME_ENCODERS(RequestUpdatePacket)
KELDANE_FRAME_ENCODERS(ClientTrainState)
KELDANE_FRAME_ENCODERS(ClientSwitchState)
KELDANE_FRAME_ENCODERS(ClientGameStateUpdate)
KELDANE_FRAME_ENCODERS(FlagPacket)
#undef KELDANE_FRAME_ENCODERS

std::optional<Packet> DecodePacket(std::string_view line) { return ReadRecordText<Packet>(line); }

}  // namespace keldane
