#include "net/tls_transport.h"

#include <openssl/err.h>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <cerrno>
#include <string>

#include "log/logger.h"
#include "metrics/counters.h"
#include "net/connection.h"
#include "net/connection_log.h"

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// OpenSSL's failures as error codes: the value is OpenSSL's packed error,
// the message its reason.
class TlsCategory final : public asio::error_category {
 public:
  const char* name() const noexcept override { return "tls"; }
  std::string message(int value) const override {
    const char* reason = ERR_reason_error_string(static_cast<unsigned long>(value));
    return reason != nullptr ? reason : "TLS failure";
  }
};

const asio::error_category& TlsErrors() {
  static const TlsCategory category;
  return category;
}

// OpenSSL's way to the socket: a BIO over the connection's WatchedSocket,
// so that what OpenSSL reads and writes keeps the socket's readiness.
WatchedSocket& SocketOf(BIO* bio) { return *static_cast<WatchedSocket*>(BIO_get_data(bio)); }

// A receive or a send's count as a BIO gives it: -1 with a retry when the
// socket would block, 0 at the end of input.
int AsBioCount(BIO* bio, std::size_t count, const asio::error_code& ec, bool reading) {
  BIO_clear_retry_flags(bio);
  if (!ec) return static_cast<int>(count);
  if (ec == asio::error::eof) {
    errno = 0;
    return 0;
  }
  if (WouldBlock(ec)) reading ? BIO_set_retry_read(bio) : BIO_set_retry_write(bio);
  errno = ec.value();
  return -1;
}

int BioRead(BIO* bio, char* data, int size) {
  asio::error_code ec;
  const std::size_t count =
      SocketOf(bio).Receive(asio::buffer(data, static_cast<std::size_t>(size)), ec);
  return AsBioCount(bio, count, ec, true);
}

int BioWrite(BIO* bio, const char* data, int size) {
  asio::error_code ec;
  const std::size_t count =
      SocketOf(bio).Send(asio::buffer(data, static_cast<std::size_t>(size)), ec);
  return AsBioCount(bio, count, ec, false);
}

long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* WatchedSocketBio() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "watched socket");
    if (made != nullptr) {
      BIO_meth_set_read(made, BioRead);
      BIO_meth_set_write(made, BioWrite);
      BIO_meth_set_ctrl(made, BioControl);
      BIO_meth_set_create(made, BioCreate);
    }
    return made;
  }();
  return method;
}

}  // namespace

TlsTransport::TlsTransport(TcpSocket socket, SslContext context, HandshakeLimiter& handshakes)
    : socket_(std::move(socket)), context_(std::move(context)), handshakes_(&handshakes) {
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

asio::awaitable<bool> TlsTransport::Open(const Peer& peer) {
  if (!watched_.Take(socket_)) co_return false;
  // A connection that never sends a byte costs no OpenSSL state, nor a
  // place in its source's handshakes.
  wants_write_ = false;
  if (auto [ec] = co_await SocketReady(); ec) co_return false;
  if (!handshakes_->Admit(peer.address, HandshakeLimiter::Clock::now())) {
    ServerMetrics().tls_handshakes_refused.Add();
    LogRefusedConnection(peer.address, "it began more than " +
                                           std::to_string(handshakes_->PerSecond()) +
                                           " TLS handshakes in a second.");
    co_return false;
  }
  ssl_.reset(SSL_new(context_.get()));
  context_.reset();
  BIO* bio = ssl_ && WatchedSocketBio() ? BIO_new(WatchedSocketBio()) : nullptr;
  if (bio != nullptr) {
    BIO_set_data(bio, &watched_);
    SSL_set_bio(ssl_.get(), bio, bio);
  }
  if (bio == nullptr) {
    ServerMetrics().tls_handshakes_failed.Add();
    Logger::LogError("[Server] Cannot begin a TLS handshake: " + TakeTlsError() + ".");
    co_return false;
  }
  for (;;) {
    ERR_clear_error();
    const asio::error_code ec = Judge(SSL_accept(ssl_.get()));
    if (!ec) break;
    if (WouldBlock(ec)) {
      auto [waited] = co_await SocketReady();
      if (!waited && ssl_) continue;
      co_return false;  // closed meanwhile: at the login deadline, say
    }
    ServerMetrics().tls_handshakes_failed.Add();
    if (ec != asio::error::eof) {
      Logger::LogWarn(
          LogSource::Address(peer.address),
          "[Server] TLS handshake with " + peer.Text() + " failed: " + ec.message() + ".");
    }
    co_return false;
  }
  ServerMetrics().tls_handshakes_completed.Add();
  co_return true;
}

template <class Call>
std::size_t TlsTransport::Move(Call call, asio::error_code& ec) {
  if (!ssl_) {
    ec = asio::error::bad_descriptor;
    return 0;
  }
  ERR_clear_error();
  std::size_t count = 0;
  const int result = call(ssl_.get(), &count);
  ec = result == 1 ? asio::error_code() : Judge(result);
  return count;
}

std::size_t TlsTransport::ReadSome(asio::mutable_buffer buffer, asio::error_code& ec) {
  return Move(
      [&](SSL* ssl, std::size_t* count) {
        return SSL_read_ex(ssl, buffer.data(), buffer.size(), count);
      },
      ec);
}

std::size_t TlsTransport::WriteSome(asio::const_buffer bytes, asio::error_code& ec) {
  return Move(
      [&](SSL* ssl, std::size_t* count) {
        return SSL_write_ex(ssl, bytes.data(), bytes.size(), count);
      },
      ec);
}

asio::error_code TlsTransport::Judge(int result) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_NONE:
      return {};
    case SSL_ERROR_WANT_READ:
      wants_write_ = false;
      return asio::error::would_block;
    case SSL_ERROR_WANT_WRITE:
      wants_write_ = true;
      return asio::error::would_block;
    case SSL_ERROR_ZERO_RETURN:
      return asio::error::eof;
    case SSL_ERROR_SYSCALL:
      failed_ = true;
      if (ERR_peek_last_error() == 0 && errno != 0) {
        return asio::error_code(errno, asio::error::get_system_category());
      }
      break;
    default:
      failed_ = true;
      break;
  }
  const unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  if (error == 0) return asio::error::eof;
  return asio::error_code(static_cast<int>(error & 0x7fffffff), TlsErrors());
}

void TlsTransport::Close() {
  if (ssl_ && !failed_ && SSL_is_init_finished(ssl_.get())) {
    ERR_clear_error();
    SSL_shutdown(ssl_.get());  // sends close_notify if the socket has room
    ERR_clear_error();
  }
  ssl_.reset();
  context_.reset();
  if (watched_.IsOpen()) return watched_.Close();
  asio::error_code ignored;
  socket_.shutdown(TcpSocket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<std::tuple<asio::error_code>> TlsTransport::SocketReady() {
  return asio::async_initiate<decltype(kAsTuple), void(asio::error_code)>(
      [this](auto handler) { AwaitSocket(std::move(handler)); }, kAsTuple);
}

template <>
TransportCounters& CountersOf<TlsTransport, LineFraming>() {
  return ServerMetrics().tls;
}
template <>
TransportCounters& CountersOf<TlsTransport, WebSocketFraming>() {
  return ServerMetrics().wss;
}

template class Connection<TlsTransport>;
template class Connection<TlsTransport, WebSocketFraming>;

std::shared_ptr<Participant> MakeTlsConnection(TcpSocket socket, const TlsServerSide& tls,
                                               bool from_proxy) {
  return std::make_shared<Connection<TlsTransport>>(
      TlsTransport(std::move(socket), tls.certificate.Current(), tls.handshakes), LineFraming(),
      from_proxy);
}

std::shared_ptr<Participant> MakeWebTlsConnection(TcpSocket socket, const WebSettings& web,
                                                  const TlsServerSide& tls, bool from_proxy) {
  return std::make_shared<Connection<TlsTransport, WebSocketFraming>>(
      TlsTransport(std::move(socket), tls.certificate.Current(), tls.handshakes),
      WebSocketFraming(web), from_proxy);
}

}  // namespace keldane
