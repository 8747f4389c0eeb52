#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <asio/write.hpp>
#include <cstddef>
#include <utility>

#include "net/peer.h"
#include "net/tcp_socket.h"

namespace keldane {

// Bytes in and out of a plain TCP connection, for a Connection: the
// interface every transport has, which the connection calls without a
// virtual call.
//
// ReadSome and WriteSome never wait: the socket is non-blocking, and a
// socket with nothing to read or no room reports would_block. ReceiveSome
// and WriteAll wait, through the worker's reactor.
//
// Used only from the socket's executor.
class TcpTransport {
 public:
  explicit TcpTransport(TcpSocket socket);

  // Nothing comes before the first message.
  asio::awaitable<bool> Open(const Peer&) { co_return true; }

  // Reads what the socket holds into `buffer` (not empty), waiting for it
  // when there is nothing, then calls `handler(ec, count)` on the socket's
  // executor, never inside this call. The end of input comes as
  // asio::error::eof. The wait's operation takes the handler's allocator.
  template <class Handler>
  void ReceiveSome(asio::mutable_buffer buffer, Handler handler) {
    socket_.async_receive(buffer, std::move(handler));
  }
  // What the socket holds now, at once.
  std::size_t ReadSome(asio::mutable_buffer buffer, asio::error_code& ec) {
    return socket_.read_some(buffer, ec);
  }
  // What the socket takes now, at once.
  std::size_t WriteSome(asio::const_buffer bytes, asio::error_code& ec) {
    return socket_.send(bytes, 0, ec);
  }
  // Writes all of `bytes`, which stay valid until then, waiting for room as
  // it needs, then calls `handler(ec)` on the socket's executor.
  template <class Handler>
  void WriteAll(asio::const_buffer bytes, Handler handler) {
    asio::async_write(socket_, bytes,
                      [handler = std::move(handler)](const asio::error_code& ec,
                                                     std::size_t) mutable { handler(ec); });
  }
  // Bytes read off the socket but not yet handed out: a plain socket keeps
  // none of its own.
  bool Buffered() const { return false; }

  // Shuts both directions and closes the socket; waits end with
  // operation_aborted.
  void Close();
  bool IsOpen() const { return socket_.is_open(); }

  TcpSocket& Socket() { return socket_; }
  const TcpSocket& Socket() const { return socket_; }

 private:
  TcpSocket socket_;
};

}  // namespace keldane
