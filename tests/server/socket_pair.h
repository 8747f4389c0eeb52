#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

namespace keldane::testing {

// Two connected loopback TCP sockets on one io_context.
struct SocketPair {
  asio::ip::tcp::socket server;
  asio::ip::tcp::socket client;
};

inline SocketPair ConnectedPair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  asio::ip::tcp::socket server = acceptor.accept();
  return SocketPair{std::move(server), std::move(client)};
}

}  // namespace keldane::testing
