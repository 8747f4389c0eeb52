#pragma once

#include <openssl/ssl.h>

#include <asio/awaitable.hpp>
#include <asio/bind_allocator.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <memory>
#include <tuple>
#include <utility>

#include "net/exact_allocator.h"
#include "net/handshake_limiter.h"
#include "net/peer.h"
#include "net/tcp_socket.h"
#include "net/watched_socket.h"
#include "tls/server_certificate.h"

namespace keldane {

// What every TLS connection of a listener shares: the certificate new
// connections take, and the bound on handshakes per source. Both outlive
// every connection; the certificate is read on the accepting thread only.
struct TlsServerSide {
  const ServerCertificate& certificate;
  HandshakeLimiter& handshakes;
};

// Bytes in and out of a TLS connection, for a Connection: the interface of
// TcpTransport over OpenSSL, which runs on the non-blocking socket itself
// (no BIO pair, no buffers of ours: its BIO receives and sends on the
// WatchedSocket) and says when it must wait for the socket to be readable
// or writable; the worker's ReadinessLoop gives those.
// OpenSSL releases its record buffers while a connection idles, so an idle
// session holds OpenSSL's state alone.
//
// Open makes the OpenSSL state only once the client's first bytes have
// arrived and its source may start a handshake, then runs the handshake; a
// failed handshake ends with one WARN line at most (an end of input before
// the handshake is over, none), rate-limited per address as every line of
// a client is.
//
// Used only from the socket's executor; it moves only before Open.
class TlsTransport {
 public:
  // `context`: the certificate's context when the connection was accepted.
  TlsTransport(TcpSocket socket, SslContext context, HandshakeLimiter& handshakes);

  // The handshake, with `peer` as the source it counts for. False when it
  // failed or the source had started too many, or the connection was closed
  // meanwhile.
  asio::awaitable<bool> Open(const Peer& peer);

  template <class Handler>
  void ReceiveSome(asio::mutable_buffer buffer, Handler handler);
  std::size_t ReadSome(asio::mutable_buffer buffer, asio::error_code& ec);
  std::size_t WriteSome(asio::const_buffer bytes, asio::error_code& ec);
  template <class Handler>
  void WriteAll(asio::const_buffer bytes, Handler handler);
  // Bytes OpenSSL holds, decrypted or not, that no read has taken: the
  // socket will not say they are there.
  bool Buffered() const { return ssl_ && SSL_has_pending(ssl_.get()); }

  // Sends close_notify when it can without waiting, frees OpenSSL's state at
  // once, and closes the socket.
  void Close();
  bool IsOpen() const { return watched_.IsOpen() || socket_.is_open(); }

  // The socket as asio had it: closed once Open has handed it to the
  // worker's loop, but still of its executor.
  TcpSocket& Socket() { return socket_; }
  const TcpSocket& Socket() const { return socket_; }

 private:
  struct FreeSsl {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
  };

  // One SSL_read_ex or SSL_write_ex, which `call(ssl, &count)` makes: the
  // count, and the error as Judge says it.
  template <class Call>
  std::size_t Move(Call call, asio::error_code& ec);
  // The error of an OpenSSL call that returned `result`: would_block (and
  // which way it waits, in wants_write_), eof, or a failure.
  asio::error_code Judge(int result);
  // Waits for the socket the way the last call that would block wants.
  template <class Handler>
  void AwaitSocket(Handler handler) {
    wants_write_ ? watched_.AwaitWritable(std::move(handler))
                 : watched_.AwaitReadable(std::move(handler));
  }

  // AwaitSocket as a coroutine.
  asio::awaitable<std::tuple<asio::error_code>> SocketReady();
  template <class Handler>
  void WaitThenReceive(asio::mutable_buffer buffer, Handler handler);

  TcpSocket socket_;
  WatchedSocket watched_;
  SslContext context_;  // until the handshake makes ssl_ from it
  HandshakeLimiter* handshakes_;
  std::unique_ptr<SSL, FreeSsl> ssl_;
  bool wants_write_ = false;  // the last call that would block waits for room
  bool failed_ = false;       // OpenSSL failed: no close_notify then
};

template <class Handler>
void TlsTransport::ReceiveSome(asio::mutable_buffer buffer, Handler handler) {
  // OpenSSL holds nothing, and its last read took all the socket had: there
  // is nothing to try before waiting (the wait sees what came since).
  if (ssl_ && !Buffered()) {
    wants_write_ = false;
    return WaitThenReceive(buffer, std::move(handler));
  }
  asio::error_code ec;
  const std::size_t count = ReadSome(buffer, ec);
  if (!WouldBlock(ec)) {
    asio::post(
        socket_.get_executor(),
        asio::bind_allocator(ExactAllocator<void>(), [handler = std::move(handler), ec,
                                                      count]() mutable { handler(ec, count); }));
    return;
  }
  WaitThenReceive(buffer, std::move(handler));
}

template <class Handler>
void TlsTransport::WaitThenReceive(asio::mutable_buffer buffer, Handler handler) {
  AwaitSocket([this, buffer, handler = std::move(handler)](const asio::error_code& waited) mutable {
    if (waited) return handler(waited, 0);
    asio::error_code ec;
    const std::size_t count = ReadSome(buffer, ec);
    if (WouldBlock(ec)) {
      return WaitThenReceive(buffer, std::move(handler));
    }
    handler(ec, count);
  });
}

template <class Handler>
void TlsTransport::WriteAll(asio::const_buffer bytes, Handler handler) {
  asio::error_code ec;
  while (bytes.size() > 0) {
    bytes += WriteSome(bytes, ec);
    if (ec) break;
  }
  if (!WouldBlock(ec)) {
    asio::post(socket_.get_executor(),
               [handler = std::move(handler), ec]() mutable { handler(ec); });
    return;
  }
  AwaitSocket([this, bytes, handler = std::move(handler)](const asio::error_code& waited) mutable {
    if (waited) return handler(waited);
    WriteAll(bytes, std::move(handler));
  });
}

}  // namespace keldane
