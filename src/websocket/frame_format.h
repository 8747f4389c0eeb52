#pragma once

#include <cstddef>
#include <cstdint>

// WebSocket frames on the wire (RFC 6455, section 5.2), numbers big-endian:
//
//   byte 0   FIN 0x80 (the last frame of a message), RSV1-3 0x70 (for
//            extensions; we negotiate none), opcode 0x0F
//   byte 1   MASK 0x80, payload length 0x7F: 0-125 as it is, 126 for a
//            16-bit length in the next 2 bytes, 127 for a 64-bit length
//            (top bit clear) in the next 8
//   then     the 4-byte masking key when MASK is set, then the payload, each
//            byte XOR-ed with key byte (position % 4)
//
// A client masks every frame it sends; a server masks none.
namespace keldane::websocket {

enum class Opcode : std::uint8_t {
  Continuation = 0x0,
  Text = 0x1,
  Binary = 0x2,
  Close = 0x8,
  Ping = 0x9,
  Pong = 0xA,
};

// Close, ping and pong: never fragmented, at most kMaxControlPayload bytes,
// and allowed between the frames of a fragmented message.
constexpr bool IsControl(Opcode opcode) { return static_cast<std::uint8_t>(opcode) >= 0x8; }

inline constexpr std::uint8_t kFinBit = 0x80;
inline constexpr std::uint8_t kReservedBits = 0x70;
inline constexpr std::uint8_t kOpcodeBits = 0x0F;
inline constexpr std::uint8_t kMaskBit = 0x80;
inline constexpr std::uint8_t kLengthBits = 0x7F;
inline constexpr std::uint8_t kLength16 = 126;
inline constexpr std::uint8_t kLength64 = 127;

inline constexpr std::size_t kMaxControlPayload = 125;
inline constexpr std::size_t kMaskBytes = 4;
// The longest header: 2 bytes, a 64-bit length and, from a client, the mask.
inline constexpr std::size_t kMaxServerHeaderBytes = 10;
inline constexpr std::size_t kMaxClientHeaderBytes = kMaxServerHeaderBytes + kMaskBytes;

// The codes of a close frame that this server sends or reads.
namespace close_code {
inline constexpr std::uint16_t kNormal = 1000;
inline constexpr std::uint16_t kGoingAway = 1001;
inline constexpr std::uint16_t kProtocolError = 1002;
inline constexpr std::uint16_t kUnsupportedData = 1003;
// Never sent: what a close frame without a code reads as.
inline constexpr std::uint16_t kNoStatus = 1005;
inline constexpr std::uint16_t kInvalidPayload = 1007;
inline constexpr std::uint16_t kMessageTooBig = 1009;
}  // namespace close_code

}  // namespace keldane::websocket
