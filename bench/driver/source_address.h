#pragma once

#include <cstddef>
#include <cstdint>

namespace keldane::bench {

// Clients of one source address, at most: under the server's default
// MAX_SESSIONS_PER_ADDRESS (256), so a driver's many sessions are served at
// the server's defaults.
inline constexpr std::size_t kSessionsPerSourceAddress = 200;

// The source host (127.0.0.0 plus `host`, see harness::ConnectLoopback) of a
// driver's client number `index`: 127.0.0.1 for the first 200, then .2, and
// so on, past 127.0.0.255 into 127.0.1.0 and on.
inline std::uint32_t SourceHostOf(std::size_t index) {
  return static_cast<std::uint32_t>(1 + index / kSessionsPerSourceAddress);
}

}  // namespace keldane::bench
