#include "net/tcp_transport.h"

namespace keldane {

TcpTransport::TcpTransport(TcpSocket socket) : socket_(std::move(socket)) {
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

void TcpTransport::Close() {
  if (watched_.IsOpen()) return watched_.Close();
  asio::error_code ignored;
  socket_.shutdown(TcpSocket::shutdown_both, ignored);
  socket_.close(ignored);
}

}  // namespace keldane
