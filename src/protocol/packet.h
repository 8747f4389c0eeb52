#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/json_writer.h"
#include "protocol/packet_type.h"
#include "protocol/record_json.h"

namespace keldane {

// The envelope of every message in both directions: what kind of message it
// is, and that kind's record as JSON text carried in a JSON string. Plain
// data; encoding and decoding (FrameEncoder aside) keep no state and may run
// on any thread.
struct Packet {
  PacketType Type{};                   // 0 when the JSON had no Type
  std::optional<std::string> Payload;  // the record's JSON text; null when there is none

  // Wraps `record`, encoded by the writer rules, in an envelope of `type`.
  // Throws EncodeError when the record holds a NaN or infinite double.
  template <class Record>
  static Packet Create(PacketType type, const Record& record) {
    return Packet{type, EncodeRecord(record)};
  }

  // Unwraps the record. Returns nullopt without parsing when Payload is null,
  // and nullopt when Payload is the JSON literal null. Throws DecodeError when
  // Payload is not valid JSON for `Record`. Does not look at Type: the caller
  // picks `Record` from Type first.
  template <class Record>
  std::optional<Record> GetData() const {
    if (!Payload) return std::nullopt;
    return DecodeRecord<Record>(*Payload);
  }
};

// The envelope's compact JSON text, {"Type":<code>,"Payload":<string or null>},
// pure ASCII and without a line feed.
std::string EncodePacket(const Packet& packet);

// One outbound frame: EncodePacket's text followed by exactly one 0x0A. A
// broadcast encodes it once and writes the same bytes to every connection.
std::string EncodeFrame(const Packet& packet);

// Writes outbound frames, each the frame of Packet::Create(type, record)
// byte for byte, written in one pass: the record's JSON text goes straight
// into the envelope's escaped Payload. It keeps, from one frame to the next,
// the frame's memory and what it wrote before that is likely to come again
// (the texts of doubles, the switches of the last snapshot). A worker keeps
// one for the frames it sends (its sessions are its own); not for concurrent
// use.
class FrameEncoder {
 public:
  // The frame, valid until the next call. Throws EncodeError as Create does.
  // Defined for every record type.
  template <class Record>
  const std::string& Encode(PacketType type, const Record& record);

 private:
  std::string frame_;
  DoubleTexts doubles_;
  WrittenSwitches switches_;
};

// The same frame from an encoder of its own, for one frame now and then.
template <class Record>
std::string EncodeFrame(PacketType type, const Record& record);

// Decodes one inbound line (without its terminator) as an envelope by the
// reader rules. Returns nullopt when the line is the JSON literal null. Throws
// DecodeError for anything else that is not an envelope: malformed JSON, an
// empty or blank line, a value other than an object, a Type that is not a
// 32-bit integer, a Payload that is neither a string nor null.
std::optional<Packet> DecodePacket(std::string_view line);

}  // namespace keldane
