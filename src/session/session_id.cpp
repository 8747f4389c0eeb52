#include "session/session_id.h"

#include <array>
#include <cstdint>
#include <random>

namespace keldane {

std::string NewSessionId() {
  std::array<std::uint8_t, 16> bytes{};
  {
    // random_device reads the kernel's random source; one per call keeps the
    // function free of shared state.
    std::random_device source;
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
      std::uint32_t word = source();
      for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
  }
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 0x0F];
  }
  return id;
}

}  // namespace keldane
