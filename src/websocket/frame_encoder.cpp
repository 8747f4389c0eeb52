#include "websocket/frame_encoder.h"

#include <stdexcept>

namespace keldane::websocket {

FrameHeader EncodeHeader(Opcode opcode, std::size_t payload_size) {
  if (IsControl(opcode) && payload_size > kMaxControlPayload) {
    throw std::invalid_argument("a control frame's payload is longer than 125 bytes");
  }
  FrameHeader header;
  header.bytes[0] = static_cast<char>(kFinBit | static_cast<std::uint8_t>(opcode));
  std::size_t length_bytes = 0;
  if (payload_size < kLength16) {
    header.bytes[1] = static_cast<char>(payload_size);
  } else if (payload_size <= 0xFFFF) {
    header.bytes[1] = static_cast<char>(kLength16);
    length_bytes = 2;
  } else {
    header.bytes[1] = static_cast<char>(kLength64);
    length_bytes = 8;
  }
  const std::uint64_t length = payload_size;
  for (std::size_t i = 0; i < length_bytes; ++i) {
    header.bytes[2 + i] = static_cast<char>(length >> (8 * (length_bytes - 1 - i)) & 0xFF);
  }
  header.size = 2 + length_bytes;
  return header;
}

std::string EncodeFrame(Opcode opcode, std::string_view payload) {
  std::string frame(EncodeHeader(opcode, payload.size()).View());
  frame += payload;
  return frame;
}

std::string EncodeClose(std::uint16_t code, std::string_view reason) {
  std::string payload;
  payload += static_cast<char>(code >> 8);
  payload += static_cast<char>(code & 0xFF);
  payload += reason;
  return EncodeFrame(Opcode::Close, payload);
}

}  // namespace keldane::websocket
