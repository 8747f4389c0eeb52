#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// Loopback-only socket helpers for the programs that drive a local server.
// They never reach beyond 127.0.0.0/8 and ::1.
namespace keldane::harness {

// A port held for this process until it ends: a socket stays bound to it on
// every address with SO_REUSEADDR and never listens (so it takes no
// traffic). So the kernel never picks it as the local port of an outgoing
// connection, and nothing else can bind it, while a server that binds it with
// SO_REUSEADDR still can. Throws std::runtime_error when no port can be had.
std::uint16_t FreeLoopbackPort();

// A blocking TCP socket connected to 127.0.0.1:`port` with Nagle off, or -1
// when the connection is refused, or not made within `timeout` when that is
// above zero (a server whose backlog is full lets a connect wait for minutes).
// It comes from 127.0.0.0 plus `source_host` (below 2^24: 127.0.0.`source_host`
// up to 255, then 127.0.1.0 and on), so that one machine can play clients of
// many addresses.
int ConnectLoopback(std::uint16_t port, std::uint32_t source_host = 1,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(0));

// A blocking TCP socket connected to `address`:`port` with Nagle off, or -1
// when the connection is refused. `address` is a loopback address in text,
// IPv4 ("127.0.0.2") or IPv6 ("::1"); anything else is refused here, never
// connected to.
int ConnectToLoopbackAddress(const std::string& address, std::uint16_t port);

// Whether 127.0.0.1:`port` accepts a connection now; the connection is
// closed at once.
bool CanConnect(std::uint16_t port);

}  // namespace keldane::harness
