#pragma once

#include <asio/ip/tcp.hpp>
#include <cstdint>
#include <string>

#include "net/tcp_socket.h"

namespace keldane {

// Who is at the other end of a connection: the address and port it was
// accepted from, or the client a trusted proxy's PROXY header named.
struct Peer {
  std::string address;  // "unknown peer" when the socket could not tell
  std::uint16_t port = 0;

  // The peer of an accepted endpoint; an IPv4-mapped IPv6 address (an IPv4
  // peer of a dual-stack listener) is named as the IPv4 address it maps.
  static Peer Of(const asio::ip::tcp::endpoint& endpoint);
  // The peer of an accepted socket: "unknown peer" when the socket cannot
  // tell (the peer has gone already).
  static Peer Of(const TcpSocket& socket);
  // "address:port" for IPv4, "[address]:port" for IPv6; the address alone
  // when the port is not known.
  std::string Text() const;
};

}  // namespace keldane
