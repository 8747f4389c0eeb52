#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Frames as a client writes them and as a client reads the server's,
// written here apart from the code under test so that they can judge it.
namespace keldane::websocket::testing {

// The first byte of a frame: FIN 0x80, RSV1-3, opcode.
inline constexpr std::uint8_t kFin = 0x80;

struct HeaderForm {
  bool masked = true;
  // Bytes of the extended length, 0, 2 or 8; -1 for the shortest form.
  int length_bytes = -1;
};

// The header of a client frame announcing `length` bytes of payload, with
// the masking key of RFC 6455's examples (37 FA 21 3D) when masked.
std::string ClientHeader(std::uint8_t first, std::uint64_t length, HeaderForm form = {});

// A whole client frame: the header, then `payload` masked with that key.
std::string ClientFrame(std::uint8_t first, std::string_view payload, HeaderForm form = {});

// One frame as the server sent it.
struct ServerFrame {
  std::uint8_t first = 0;
  bool masked = false;
  std::string payload;
  std::size_t size = 0;  // bytes of the whole frame
};

// The frame at the front of `bytes`, or nullopt when they do not hold one
// whole. A masked frame is read too, its payload left as sent, so that a
// test can see the mask bit.
std::optional<ServerFrame> ReadServerFrame(std::string_view bytes);

}  // namespace keldane::websocket::testing
