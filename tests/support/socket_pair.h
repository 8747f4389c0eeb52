#pragma once

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <exception>

#include "net/connection.h"

namespace keldane::testing {

// Two connected loopback TCP sockets on one io_context; the server's end is
// of the type a Connection takes.
struct SocketPair {
  TcpSocket server;
  asio::ip::tcp::socket client;
};

inline SocketPair ConnectedPair(asio::io_context& io) {
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  asio::ip::tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  TcpSocket server = acceptor.accept(io);
  return SocketPair{std::move(server), std::move(client)};
}

// Runs `body` as a coroutine on `io` until everything on `io` has finished,
// rethrowing whatever escaped it.
template <class Body>
void RunCoroutine(asio::io_context& io, Body body) {
  std::exception_ptr failure;
  asio::co_spawn(io, std::move(body), [&](std::exception_ptr e) { failure = e; });
  io.run();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace keldane::testing
