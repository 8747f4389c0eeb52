#include "net/peer.h"

namespace keldane {

Peer Peer::Of(const asio::ip::tcp::endpoint& endpoint) {
  return Peer{endpoint.address().to_string(), endpoint.port()};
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
