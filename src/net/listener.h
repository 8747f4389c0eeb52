#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "net/tcp_socket.h"

namespace keldane {

// Opens `acceptor` at `port` on `address`, with SO_REUSEADDR (so a
// restarted server can bind while old connections linger in TIME_WAIT) and
// the largest backlog the system allows. Without an address it listens on
// every IPv4 interface; otherwise on the one address, IPv4 or IPv6, where
// "::" listens on every interface of both (IPV6_V6ONLY cleared, so IPv4
// peers arrive as IPv4-mapped addresses). Logs one ERROR line and returns
// false when the address is not an IP address, the port is outside 0 to
// 65535, or the two cannot be bound.
//
// With `share_port`, the listener also sets SO_REUSEPORT: listeners of the
// same user may then bind the port together, and the kernel spreads new
// connections over them, so a new server can listen while the old one
// drains. A connection the kernel has queued on a listener that closes is
// reset, unless net.ipv4.tcp_migrate_req is 1, which hands it to another
// listener of the port; when that is 0, one INFO line says so.
bool OpenListener(asio::ip::tcp::acceptor& acceptor, const std::optional<std::string>& address,
                  std::int32_t port, bool share_port);

// The kernel buffers of every accepted connection, in bytes as the socket
// options take them (Linux books twice this).
struct SocketBuffers {
  int send_bytes;
  int receive_bytes;
};

// Readies an accepted connection's socket. Nagle's algorithm is off, so a
// frame goes out at once, and a second small frame never waits for the
// peer's delayed acknowledgement of the first. The kernel buffers are capped,
// which bounds what a client can leave in the server's memory: unread frames
// when it stops reading, unread requests when it sends faster than it is
// read. A failure to set an option is not an error: the connection serves
// as it is.
void PrepareAcceptedSocket(TcpSocket& socket, const SocketBuffers& buffers);

}  // namespace keldane
