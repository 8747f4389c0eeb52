#include "net/listener.h"

#include <string>

#include "log/logger.h"

namespace keldane {

bool OpenListener(asio::ip::tcp::acceptor& acceptor, std::int32_t port) {
  if (port < 0 || port > 65535) {
    Logger::LogError("[Server] Cannot listen: port " + std::to_string(port) +
                     " is outside 0 to 65535.");
    return false;
  }
  asio::error_code ec;
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::any(), static_cast<std::uint16_t>(port));
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    Logger::LogError("[Server] Cannot listen on port " + std::to_string(port) + ": " +
                     ec.message() + ".");
    return false;
  }
  return true;
}

void PrepareAcceptedSocket(Connection::Socket& socket, const SocketBuffers& buffers) {
  asio::error_code ignored;
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(buffers.send_bytes), ignored);
  socket.set_option(asio::socket_base::receive_buffer_size(buffers.receive_bytes), ignored);
}

}  // namespace keldane
