#include "net/listener.h"

#include <sys/socket.h>

#include <asio/ip/address.hpp>
#include <asio/ip/v6_only.hpp>
#include <fstream>
#include <string>

#include "log/logger.h"

namespace keldane {
namespace {

using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;

constexpr const char* kMigrateRequests = "/proc/sys/net/ipv4/tcp_migrate_req";

// Whether the kernel says it resets, rather than hands on, what a closing
// listener of a shared port has queued. An unreadable setting (an older
// kernel, no /proc) says nothing.
bool KernelResetsQueuedConnections() {
  std::ifstream setting(kMigrateRequests);
  int value = -1;
  // The stream is tested before the value, because text that is not a number also stores 0. A
  // setting of 0 gives true; 1 or a file that cannot be opened gives false.
  return static_cast<bool>(setting >> value) && value == 0;
}

// Where a listener is, as its lines name it: "port 1337" when it listens on
// every IPv4 interface by default, else "127.0.0.1:1337" or "[::1]:1337".
std::string Place(const asio::ip::tcp::endpoint& endpoint, bool address_given) {
  const std::string port = std::to_string(endpoint.port());
  if (!address_given) return "port " + port;
  const std::string address = endpoint.address().to_string();
  return endpoint.address().is_v6() ? "[" + address + "]:" + port : address + ":" + port;
}

}  // namespace

bool OpenListener(asio::ip::tcp::acceptor& acceptor, const std::optional<std::string>& address,
                  std::int32_t port, bool share_port) {
  if (port < 0 || port > 65535) {
    Logger::LogError("[Server] Cannot listen: port " + std::to_string(port) +
                     " is outside 0 to 65535.");
    return false;
  }
  asio::error_code ec;
  const asio::ip::address ip =
      address ? asio::ip::make_address(*address, ec) : asio::ip::address_v4::any();
  if (ec) {
    Logger::LogError("[Server] Cannot listen: LISTEN_ADDRESS \"" + *address +
                     "\" is not an IP address.");
    return false;
  }
  asio::ip::tcp::endpoint endpoint(ip, static_cast<std::uint16_t>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec && ip.is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
  if (!ec && share_port) acceptor.set_option(ReusePort(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Logger::LogError("[Server] Cannot listen on " + Place(endpoint, address.has_value()) + ": " +
                     ec.message() + ".");
    return false;
  }
  if (share_port && KernelResetsQueuedConnections()) {
    Logger::LogInfo(
        "[Server] REUSE_PORT is set, but net.ipv4.tcp_migrate_req is 0: a connection that "
        "reaches this server just as it stops listening is reset. Set it to 1 to have such "
        "connections handed to another server on the port.");
  }
  return true;
}

void PrepareAcceptedSocket(TcpSocket& socket, const SocketBuffers& buffers) {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(buffers.send_bytes), ignored);
  socket.set_option(asio::socket_base::receive_buffer_size(buffers.receive_bytes), ignored);
}

}  // namespace keldane
