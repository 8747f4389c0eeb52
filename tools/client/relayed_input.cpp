// Following the bytes that `send` relays as the server reads them.
#include "relayed_input.h"

#include <algorithm>
#include <span>

#include "json/decode_error.h"
#include "protocol/packet.h"

namespace keldane::client {

RelayedInput::RelayedInput(bool logged_in) {
  if (logged_in) {
    // The client's login frame is ASCII and ends in a line feed. A line of
    // that kind brings the reader past the start of the connection, where a
    // byte-order mark would count, as the server's reader is.
    reader_.Feed(std::span<const char>("\n", 1));
    reader_.NextLine();
    opening_ = Opening::Login;
  }
}

void RelayedInput::Add(std::string_view bytes) {
  if (bytes.empty()) return;
  at_line_start_ = bytes.back() == '\n' || bytes.back() == '\r';
  while (!bytes.empty() && !too_long_) {
    const std::size_t size = std::min(bytes.size(), LineReader::kChunkSize);
    reader_.Feed(std::span<const char>(bytes.data(), size));
    bytes.remove_prefix(size);
    try {
      while (std::optional<std::string> line = reader_.NextLine()) TakeLine(*line);
    } catch (const DecodeError&) {
      too_long_ = true;
      if (opening_ == Opening::Undecided) opening_ = Opening::Other;
    }
  }
}

PacketType PacketTypeOf(const std::string& line) {
  try {
    if (std::optional<Packet> packet = DecodePacket(line)) return packet->Type;
  } catch (const DecodeError&) {
  }
  return PacketType{};
}

void RelayedInput::TakeLine(const std::string& line) {
  // A line that is no envelope ends the connection at the server, so no
  // later snapshot comes, whatever is counted after it.
  const PacketType type = PacketTypeOf(line);
  if (opening_ == Opening::Undecided) {
    opening_ = type == PacketType::Auth ? Opening::Login : Opening::Other;
  } else if (type == PacketType::RequestUpdate) {
    ++snapshot_requests_;
  }
}

}  // namespace keldane::client
