#pragma once

#include <asio/basic_stream_socket.hpp>
#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace keldane {

// A TCP socket bound to its worker's io_context by type: it holds a plain
// pointer to it where a polymorphic executor would take 56 bytes.
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

// Whether a non-blocking call failed only because it would have to wait.
inline bool WouldBlock(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace keldane
