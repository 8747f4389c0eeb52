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

}  // namespace

std::string EncodePacket(const Packet& packet) {
  JsonWriter writer;
  WriteFields({writer}, packet);
  return writer.TakeText();
}

std::string EncodeFrame(const Packet& packet) {
  std::string frame = EncodePacket(packet);
  frame.push_back(kFrameTerminator);
  return frame;
}

// The envelope, with the record's JSON text written straight into its
// Payload, and the line feed.
template <class Record>
const std::string& FrameEncoder::Encode(PacketType type, const Record& record) {
  JsonWriter writer(std::move(frame_), &doubles_);
  writer.Reserve(kFrameReserveBytes);
  const auto& [type_field, payload_field] = RecordFields<Packet>::kAll;
  writer.StartObject();
  writer.Key(type_field.key);
  WriteMember({writer}, type);
  writer.Key(payload_field.key);
  writer.StartJsonString();
  WriteRecord({writer, &switches_}, record);
  writer.EndJsonString();
  writer.EndObject();
  frame_ = writer.TakeText();
  frame_.push_back(kFrameTerminator);
  return frame_;
}

template <class Record>
std::string EncodeFrame(PacketType type, const Record& record) {
  FrameEncoder encoder;
  return std::string(encoder.Encode(type, record));
}

// Every record type.
#define KELDANE_FRAME_ENCODERS(Record)                                         \
  template const std::string& FrameEncoder::Encode(PacketType, const Record&); \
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
