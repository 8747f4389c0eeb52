#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "server/connection.h"

namespace keldane::testing {

// Two connected loopback TCP sockets on one io_context; the server's end is
// of the type a Connection takes.
struct SocketPair {
  Connection::Socket server;
  asio::ip::tcp::socket client;
};

inline SocketPair ConnectedPair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  Connection::Socket server = acceptor.accept(io);
  return SocketPair{std::move(server), std::move(client)};
}

}  // namespace keldane::testing
