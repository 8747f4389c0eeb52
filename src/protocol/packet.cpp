/*
 * Turns packets into the JSON text sent on a connection, and inbound lines back into packets.
 * Encoding has two routes to the same bytes: one takes a Packet whose Payload is already JSON
 * text, the other lets WriteRecord write a record straight into the open Payload string. Both
 * begin with StartEnvelope, which leaves the writer waiting for the Payload's value. Decoding
 * tries a cheap flat read first and falls back to the full parser, which alone decides what is an
 * error.
 */
#include "protocol/packet.h"

#include <cstdint>

#include "json/flat_json.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "protocol/wire_format.h"

namespace keldane {

namespace {

constexpr std::size_t kFrameReserveBytes = 2048;
constexpr JsonKey kTypeKey{"Type"};
constexpr JsonKey kPayloadKey{"Payload"};

// Writes the envelope up to its Payload's value.
void StartEnvelope(JsonWriter& writer, PacketType type) {
  writer.StartObject();
  writer.Key(kTypeKey);
  writer.Int32(static_cast<std::int32_t>(type));
  writer.Key(kPayloadKey);
}

// Closes the envelope and ends the frame.
std::string FinishFrame(JsonWriter& writer) {
  writer.EndObject();
  std::string frame = writer.TakeText();
  frame.push_back(kFrameTerminator);
  return frame;
}

// The common envelope read without a tree: a flat object whose Type is an
// integer within 32 bits and whose Payload is a string or null (other
// members are skipped). Anything else, errors included, is left to the full
// reader (nullopt).
std::optional<Packet> ReadFlatPacket(std::string_view line) {
  FlatObject object;
  if (!ReadFlatObject(line, object)) return std::nullopt;
  Packet packet;
  for (const FlatMember& member : object) {
    const FlatValue& value = member.value;
    if (member.name == "Type") {
      const std::optional<std::int32_t> type = AsInt32(value);
      if (!type) return std::nullopt;
      packet.Type = static_cast<PacketType>(*type);
    } else if (member.name == "Payload") {
      if (value.kind == FlatValue::Kind::Null) {
        packet.Payload.reset();
      } else if (value.kind == FlatValue::Kind::String) {
        // emplace starts from an empty string, so a repeated Payload replaces the earlier text
        // instead of being appended to it.
        AppendFlatText(packet.Payload.emplace(), value);
      } else {
        return std::nullopt;
      }
    }
  }
  return packet;
}

}  // namespace

std::string EncodePacket(const Packet& packet) {
  JsonWriter writer;
  StartEnvelope(writer, packet.Type);
  writer.OptionalString(packet.Payload);
  writer.EndObject();
  return writer.TakeText();
}

std::string EncodeFrame(const Packet& packet) {
  std::string frame = EncodePacket(packet);
  frame.push_back(kFrameTerminator);
  return frame;
}

// The buffer moves into the writer and comes back as the finished frame. If WriteRecord throws
// EncodeError, the final assignment is not reached, so the caller must not rely on the old text of
// `frame`.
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
// The templates' bodies are visible only here, so a new record type needs its own line or its
// callers fail to link.
KELDANE_FRAME_ENCODERS(AuthPacket)
KELDANE_FRAME_ENCODERS(AuthResponsePacket)
KELDANE_FRAME_ENCODERS(SetSwitchPacket)
KELDANE_FRAME_ENCODERS(RequestUpdatePacket)
KELDANE_FRAME_ENCODERS(ClientTrainState)
KELDANE_FRAME_ENCODERS(ClientSwitchState)
KELDANE_FRAME_ENCODERS(ClientGameStateUpdate)
KELDANE_FRAME_ENCODERS(FlagPacket)
#undef KELDANE_FRAME_ENCODERS

std::optional<Packet> DecodePacket(std::string_view line) {
  // No packet here means undecided, not invalid: the line is parsed again from the start.
  if (std::optional<Packet> packet = ReadFlatPacket(line)) return packet;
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
