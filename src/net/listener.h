#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>

namespace keldane {

// Opens `acceptor` on every IPv4 interface at `port`, with SO_REUSEADDR (so a
// restarted server can bind while old connections linger in TIME_WAIT) and
// the largest backlog the system allows. Logs one ERROR line and returns
// false when the port is outside 0 to 65535 or cannot be bound.
bool OpenListener(asio::ip::tcp::acceptor& acceptor, std::int32_t port);

}  // namespace keldane
