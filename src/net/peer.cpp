#include "net/peer.h"

#include "net/address_blocks.h"

namespace keldane {

Peer Peer::Of(const asio::ip::tcp::endpoint& endpoint) {
  // An IPv4 peer of a dual-stack listener is named as IPv4.
  return Peer{Unmapped(endpoint.address()).to_string(), endpoint.port()};
}

Peer Peer::Of(const TcpSocket& socket) {
  asio::error_code ec;
  const asio::ip::tcp::endpoint endpoint = socket.remote_endpoint(ec);
  return ec ? Peer{"unknown peer", 0} : Of(endpoint);
}

std::string Peer::Text() const {
  if (port == 0) return address;
  const bool ipv6 = address.find(':') != std::string::npos;
  std::string text;
  if (ipv6) text += '[';
  text += address;
  if (ipv6) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}

}  // namespace keldane
