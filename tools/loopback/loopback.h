#pragma once

#include <chrono>
#include <cstdint>

namespace keldane {

// Loopback-only socket helpers for the programs that drive a local server
// (end-to-end tests, the load benchmark). They never reach beyond 127.0.0.1.

// A loopback port that was free a moment ago. Throws std::runtime_error when
// none can be had.
std::uint16_t FreeLoopbackPort();

// A blocking TCP socket connected to 127.0.0.1:`port` with Nagle off, or -1
// when the connection is refused, or not made within `timeout` when that is
// above zero (a server whose backlog is full lets a connect wait for minutes).
// It comes from 127.0.0.`source_host`, so that one machine can play clients
// of many addresses.
int ConnectLoopback(std::uint16_t port, std::uint8_t source_host = 1,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

}  // namespace keldane
