#pragma once

#include <asio/basic_stream_socket.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace keldane {

// A TCP socket bound to its worker's io_context by type: it holds a plain
// pointer to it where a polymorphic executor would take 56 bytes.
using TcpSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

}  // namespace keldane
