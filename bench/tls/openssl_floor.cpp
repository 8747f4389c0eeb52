#include "openssl_floor.h"

#include <malloc.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "process_stats.h"
#include "test_client.h"
#include "tls/tls_context.h"

namespace keldane::bench {
namespace {

// Calls of SSL_do_handshake or SSL_read_ex on one side, at most, before a
// step counts as failed; a handshake over a socketpair takes a few.
constexpr int kMostCalls = 100;

struct FreeSsl {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using SslPointer = std::unique_ptr<SSL, FreeSsl>;

// One end of a socketpair with its SSL.
class End {
 public:
  End(SSL_CTX* context, int fd) : ssl_(SSL_new(context)), fd_(fd) {
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1) {
      throw std::runtime_error("cannot make an SSL: " + TakeTlsError());
    }
  }
  ~End() {
    ssl_.reset();
    if (fd_ >= 0) close(fd_);
  }
  End(End&& other) noexcept : ssl_(std::move(other.ssl_)), fd_(std::exchange(other.fd_, -1)) {}
  End& operator=(End&&) = delete;

  SSL* Ssl() const { return ssl_.get(); }

 private:
  SslPointer ssl_;
  int fd_;
};

// Whether an OpenSSL call that returned `result` is done; false when it
// waits for the other side; throws when it failed.
bool Done(SSL* ssl, int result, const char* what) {
  if (result == 1) return true;
  const int error = SSL_get_error(ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return false;
  throw std::runtime_error(std::string(what) + " failed: " + TakeTlsError());
}

// Takes turns between the two sides until both have made the handshake.
void Handshake(SSL* client, SSL* server) {
  bool client_done = false;
  bool server_done = false;
  for (int call = 0; call < kMostCalls && !(client_done && server_done); ++call) {
    if (!client_done) client_done = Done(client, SSL_do_handshake(client), "the handshake");
    if (!server_done) server_done = Done(server, SSL_do_handshake(server), "the handshake");
  }
  if (!(client_done && server_done)) throw std::runtime_error("the handshake did not end");
}

// Writes `line` on `from` and reads it on `to`, whose socket has it by then.
void Pass(SSL* from, SSL* to, const std::string& line) {
  std::size_t written = 0;
  if (!Done(from, SSL_write_ex(from, line.data(), line.size(), &written), "a write") ||
      written != line.size()) {
    throw std::runtime_error("a write did not complete");
  }
  std::string buffer(line.size(), '\0');
  std::size_t read = 0;
  for (int call = 0; call < kMostCalls && read < line.size(); ++call) {
    std::size_t got = 0;
    if (Done(to, SSL_read_ex(to, buffer.data() + read, buffer.size() - read, &got), "a read")) {
      read += got;
    }
  }
  if (read != line.size()) throw std::runtime_error("a line did not arrive");
}

// Makes a session on a new socketpair and returns the server's end, the
// client's freed.
End ServerEndOfSession(SSL_CTX* server_context, SSL_CTX* client_context) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) {
    throw std::runtime_error("socketpair failed");
  }
  End server(server_context, fds[0]);
  End client(client_context, fds[1]);
  SSL_set_accept_state(server.Ssl());
  SSL_set_connect_state(client.Ssl());
  Handshake(client.Ssl(), server.Ssl());
  Pass(client.Ssl(), server.Ssl(), harness::SnapshotRequestFrame());
  Pass(server.Ssl(), client.Ssl(), "{\"Type\":4,\"Data\":\"a small reply\"}\n");
  return server;
}

long TrimmedRssKib() {
  malloc_trim(0);
  return SampleStatus(getpid()).rss_kib;
}

}  // namespace

RssGrowth MeasureOpenSslFloor(const harness::TestCertificates& certificates,
                              const harness::TlsOffer& offer, std::size_t sessions) {
  constexpr std::size_t kWarmUp = 16;
  const LoadedContext server = LoadServerContext(certificates.CertFile(), certificates.KeyFile());
  if (!server.context) throw std::runtime_error(server.problem);
  const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> client(SSL_CTX_new(TLS_client_method()),
                                                                 SSL_CTX_free);
  if (!client) throw std::runtime_error("cannot make a client context: " + TakeTlsError());
  SSL_CTX_set_min_proto_version(client.get(), TLS1_2_VERSION);
  if (offer.max_version == harness::TlsMaxVersion::kTls12) {
    SSL_CTX_set_max_proto_version(client.get(), TLS1_2_VERSION);
  }
  if (!offer.groups.empty() && SSL_CTX_set1_groups_list(client.get(), offer.groups.c_str()) != 1) {
    throw std::runtime_error("cannot offer the groups " + offer.groups);
  }
  for (std::size_t i = 0; i < kWarmUp; ++i) ServerEndOfSession(server.context.get(), client.get());

  std::vector<End> kept;
  kept.reserve(sessions);
  RssGrowth growth{.count = sessions, .before_kib = TrimmedRssKib()};
  for (std::size_t i = 0; i < sessions; ++i) {
    kept.push_back(ServerEndOfSession(server.context.get(), client.get()));
  }
  growth.after_kib = TrimmedRssKib();
  return growth;
}

}  // namespace keldane::bench
