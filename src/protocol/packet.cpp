#include "protocol/packet.h"

#include <cstdint>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "protocol/wire_format.h"

namespace keldane {

std::string EncodePacket(const Packet& packet) {
  JsonWriter writer;
  writer.StartObject();
  writer.Key("Type");
  writer.Int32(static_cast<std::int32_t>(packet.Type));
  writer.Key("Payload");
  writer.OptionalString(packet.Payload);
  writer.EndObject();
  return writer.TakeText();
}

std::string EncodeFrame(const Packet& packet) {
  std::string frame = EncodePacket(packet);
  frame.push_back(kFrameTerminator);
  return frame;
}

std::optional<Packet> DecodePacket(std::string_view line) {
  static constexpr JsonField kFields[] = {{"Type"}, {"Payload"}};
  static constexpr JsonShape kEnvelope{kFields};
  const JsonValue root = ParseJson(line, &kEnvelope);
  if (root.kind == JsonValue::Kind::Null) return std::nullopt;
  Packet packet;
  for (const auto& [name, value] : ReadObject(root)) {
    if (name == "Type") {
      packet.Type = static_cast<PacketType>(ReadInt32(value, "Type"));
    } else if (name == "Payload") {
      packet.Payload = ReadText(value, "Payload");
    }
  }
  return packet;
}

}  // namespace keldane
