#include "test_frames.h"

namespace keldane::websocket::testing {
namespace {

constexpr std::uint8_t kKey[4] = {0x37, 0xFA, 0x21, 0x3D};

}  // namespace

std::string ClientHeader(std::uint8_t first, std::uint64_t length, HeaderForm form) {
  int length_bytes = form.length_bytes;
  if (length_bytes < 0) length_bytes = length < 126 ? 0 : length <= 0xFFFF ? 2 : 8;
  std::string header(1, static_cast<char>(first));
  const std::uint8_t mask = form.masked ? 0x80 : 0;
  const std::uint8_t code = length_bytes == 0   ? static_cast<std::uint8_t>(length)
                            : length_bytes == 2 ? 126
                                                : 127;
  header += static_cast<char>(mask | code);
  for (int i = length_bytes - 1; i >= 0; --i) header += static_cast<char>(length >> (8 * i));
  if (form.masked) header.append(reinterpret_cast<const char*>(kKey), 4);
  return header;
}

std::string ClientFrame(std::uint8_t first, std::string_view payload, HeaderForm form) {
  std::string frame = ClientHeader(first, payload.size(), form);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame += static_cast<char>(payload[i] ^ (form.masked ? kKey[i % 4] : 0));
  }
  return frame;
}

std::optional<ServerFrame> ReadServerFrame(std::string_view bytes) {
  if (bytes.size() < 2) return std::nullopt;
  ServerFrame frame;
  frame.first = static_cast<std::uint8_t>(bytes[0]);
  frame.masked = static_cast<std::uint8_t>(bytes[1]) & 0x80;
  std::uint64_t length = static_cast<std::uint8_t>(bytes[1]) & 0x7F;
  std::size_t at = 2;
  const std::size_t length_bytes = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (bytes.size() < at + length_bytes) return std::nullopt;
  if (length_bytes > 0) length = 0;
  for (std::size_t i = 0; i < length_bytes; ++i) {
    length = length << 8 | static_cast<std::uint8_t>(bytes[at++]);
  }
  if (frame.masked) at += 4;
  if (bytes.size() < at + length) return std::nullopt;
  frame.payload = std::string(bytes.substr(at, length));
  frame.size = at + length;
  return frame;
}

}  // namespace keldane::websocket::testing
