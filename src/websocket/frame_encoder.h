#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "websocket/frame_format.h"

namespace keldane::websocket {

// The header of a frame the server sends: FIN set, no mask, the payload's
// length in its shortest form (2, 4 or 10 bytes in all).
struct FrameHeader {
  std::array<char, kMaxServerHeaderBytes> bytes{};
  std::size_t size = 0;

  std::string_view View() const { return {bytes.data(), size}; }
};

// Server-to-client frames, each a whole message (the server never
// fragments). Stateless; safe to call from any thread. A control frame
// (close, ping, pong) of more than 125 bytes of payload throws
// std::invalid_argument.

// The header of a frame of `opcode` carrying `payload_size` bytes, for a
// writer that sends the payload after it without copying it.
FrameHeader EncodeHeader(Opcode opcode, std::size_t payload_size);

// A whole frame of `opcode` carrying `payload`: a text message, or the pong
// that answers a ping with its payload.
std::string EncodeFrame(Opcode opcode, std::string_view payload);

// A close frame with `code` and `reason` (UTF-8, at most 123 bytes).
std::string EncodeClose(std::uint16_t code, std::string_view reason = {});

}  // namespace keldane::websocket
