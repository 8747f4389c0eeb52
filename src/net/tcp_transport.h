#pragma once

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/error_code.hpp>
#include <cstddef>
#include <utility>

#include "net/peer.h"
#include "net/tcp_socket.h"
#include "net/watched_socket.h"

namespace keldane {

// Bytes in and out of a plain TCP connection, for a Connection: the
// interface every transport has, which the connection calls without a
// virtual call.
//
// The socket is asio's until the connection first waits for bytes (a PROXY
// header is read before that through asio), and from then on its worker's
// ReadinessLoop's (WatchedSocket), where a wait costs no system call.
//
// ReadSome and WriteSome never wait: the socket is non-blocking, and a
// socket with nothing to read or no room reports would_block. ReceiveSome
// and WriteAll wait.
//
// Used only from the socket's executor; it moves only before it first waits.
class TcpTransport {
 public:
  explicit TcpTransport(TcpSocket socket);

  // Nothing comes before the first message.
  asio::awaitable<bool> Open(const Peer&) { co_return true; }

  // Reads what the socket holds into `buffer` (not empty), waiting for it
  // when there is nothing, then calls `handler(ec, count)` on the socket's
  // executor, never inside this call. The end of input comes as
  // asio::error::eof. The wait keeps the handler at its own size.
  template <class Handler>
  void ReceiveSome(asio::mutable_buffer buffer, Handler handler);
  // What the socket holds now, at once.
  std::size_t ReadSome(asio::mutable_buffer buffer, asio::error_code& ec) {
    return watched_.IsOpen() ? watched_.Receive(buffer, ec) : socket_.read_some(buffer, ec);
  }
  // What the socket takes now, at once.
  std::size_t WriteSome(asio::const_buffer bytes, asio::error_code& ec) {
    return watched_.IsOpen() ? watched_.Send(bytes, ec) : socket_.send(bytes, 0, ec);
  }
  // Writes all of `bytes`, which stay valid until then, waiting for room as
  // it needs, then calls `handler(ec)` on the socket's executor, never
  // inside this call.
  template <class Handler>
  void WriteAll(asio::const_buffer bytes, Handler handler);
  // Bytes read off the socket but not yet handed out: a plain socket keeps
  // none of its own.
  bool Buffered() const { return false; }

  // Shuts both directions and closes the socket; waits end with
  // operation_aborted.
  void Close();
  bool IsOpen() const { return watched_.IsOpen() || socket_.is_open(); }

  // The socket as asio had it: closed once the worker's loop has it, but
  // still of its executor.
  TcpSocket& Socket() { return socket_; }
  const TcpSocket& Socket() const { return socket_; }

 private:
  // Hands the socket to the worker's loop, once; a closed one stays closed,
  // and its waits end with bad_descriptor.
  void Watch() {
    if (!watched_.IsOpen()) watched_.Take(socket_);
  }

  TcpSocket socket_;
  WatchedSocket watched_;
};

template <class Handler>
void TcpTransport::ReceiveSome(asio::mutable_buffer buffer, Handler handler) {
  Watch();
  watched_.AwaitReadable(
      [this, buffer, handler = std::move(handler)](const asio::error_code& waited) mutable {
        if (waited) return handler(waited, std::size_t{0});
        asio::error_code ec;
        const std::size_t count = watched_.Receive(buffer, ec);
        if (WouldBlock(ec)) return ReceiveSome(buffer, std::move(handler));
        handler(ec, count);
      });
}

template <class Handler>
void TcpTransport::WriteAll(asio::const_buffer bytes, Handler handler) {
  Watch();
  watched_.AwaitWritable(
      [this, bytes, handler = std::move(handler)](const asio::error_code& waited) mutable {
        if (waited) return handler(waited);
        asio::error_code ec;
        while (bytes.size() > 0) {
          bytes += watched_.Send(bytes, ec);
          if (ec) break;
        }
        if (WouldBlock(ec)) return WriteAll(bytes, std::move(handler));
        handler(ec);
      });
}

}  // namespace keldane
