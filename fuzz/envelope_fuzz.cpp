// Decoding one inbound line as an envelope.
//
// Checks: the JSON reader reads the text as the oracle does (see
// RequireReadAsOracle); only DecodeError escapes, and its text is one of the
// protocol's own; a line that decodes is written back as pure ASCII without a
// line feed, and that text decodes to the same envelope and encodes to the
// same text again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_checks.h"
#include "json/decode_error.h"
#include "protocol/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace keldane;
  using namespace keldane::fuzz;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  RequireReadAsOracle(line);
  std::optional<Packet> packet;
  try {
    packet = DecodePacket(line);
  } catch (const DecodeError& error) {
    RequireSafeDecodeErrorText(error.what());
    return 0;
  }
  if (!packet) return 0;

  const std::string text = EncodePacket(*packet);
  for (char c : text) Require(static_cast<unsigned char>(c) < 0x80, "an encoded byte is not ASCII");
  Require(text.find('\n') == std::string::npos, "an encoded envelope holds a line feed");
  const std::optional<Packet> again = DecodePacket(text);
  Require(again.has_value(), "an encoded envelope decodes to null");
  Require(again->Type == packet->Type, "the type changed in a round trip");
  Require(again->Payload == packet->Payload, "the payload changed in a round trip");
  Require(EncodePacket(*again) == text, "the encoding changed in a second round");
  return 0;
}
