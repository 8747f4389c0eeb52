#include "tls_channel.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace keldane::harness {

struct TlsChannel::State {
  SSL* ssl = nullptr;  // holds its context
  ~State() { SSL_free(ssl); }
};

namespace {

bool IsAddress(const std::string& name) {
  unsigned char bytes[16];
  return inet_pton(AF_INET, name.c_str(), bytes) == 1 ||
         inet_pton(AF_INET6, name.c_str(), bytes) == 1;
}

std::string LastError() {
  const unsigned long error = ERR_peek_last_error();
  ERR_clear_error();
  const char* reason = error == 0 ? nullptr : ERR_reason_error_string(error);
  return reason != nullptr ? reason : "the connection ended";
}

}  // namespace

TlsClientContext::TlsClientContext(const std::string& ca_file, const TlsOffer& offer)
    : context_(SSL_CTX_new(TLS_client_method()), SSL_CTX_free) {
  SSL_CTX* context = context_.get();
  if (context == nullptr) throw std::runtime_error("cannot make a TLS context: " + LastError());
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  if (offer.max_version == TlsMaxVersion::kTls12) {
    SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);
  }
  if (!offer.groups.empty() && SSL_CTX_set1_groups_list(context, offer.groups.c_str()) != 1) {
    throw std::runtime_error("cannot offer the groups " + offer.groups + ": " + LastError());
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(context, ca_file.c_str(), nullptr) != 1) {
    throw std::runtime_error("cannot read the CA file: " + LastError());
  }
}

TlsChannel::TlsChannel(std::unique_ptr<State> state) : state_(std::move(state)) {}
TlsChannel::~TlsChannel() = default;

std::unique_ptr<TlsChannel> TlsChannel::Handshake(int fd, const std::string& ca_file,
                                                  const std::string& server_name,
                                                  Clock::time_point deadline, std::string& problem,
                                                  const TlsOffer& offer) {
  try {
    return Handshake(fd, TlsClientContext(ca_file, offer), server_name, deadline, problem);
  } catch (const std::runtime_error& error) {
    problem = error.what();
    return nullptr;
  }
}

std::unique_ptr<TlsChannel> TlsChannel::Handshake(int fd, const TlsClientContext& context,
                                                  const std::string& server_name,
                                                  Clock::time_point deadline,
                                                  std::string& problem) {
  // OpenSSL writes with write(2): a server that has gone must not end the
  // test with SIGPIPE.
  static const bool pipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)pipe_ignored;
  auto state = std::make_unique<State>();
  state->ssl = SSL_new(context.context_.get());
  if (state->ssl == nullptr) {
    problem = "cannot make an SSL: " + LastError();
    return nullptr;
  }
  SSL_set_fd(state->ssl, fd);
  X509_VERIFY_PARAM* verify = SSL_get0_param(state->ssl);
  if (IsAddress(server_name)) {
    X509_VERIFY_PARAM_set1_ip_asc(verify, server_name.c_str());
  } else {
    SSL_set_tlsext_host_name(state->ssl, server_name.c_str());
    SSL_set1_host(state->ssl, server_name.c_str());
  }
  std::unique_ptr<TlsChannel> channel(new TlsChannel(std::move(state)));
  SSL* ssl = channel->state_->ssl;
  for (;;) {
    ERR_clear_error();
    const int result = SSL_connect(ssl);
    if (result == 1) return channel;
    const int error = SSL_get_error(ssl, result);
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      const long verified = SSL_get_verify_result(ssl);
      problem = verified != X509_V_OK ? X509_verify_cert_error_string(verified) : LastError();
      return nullptr;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      problem = "no handshake in time";
      return nullptr;
    }
    pollfd ready{fd, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
  }
}

ssize_t TlsChannel::Fail(int result) {
  switch (SSL_get_error(state_->ssl, result)) {
    case SSL_ERROR_WANT_READ:
      wants_write_ = false;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_WANT_WRITE:
      wants_write_ = true;
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      ERR_clear_error();
      errno = EPIPE;
      return -1;
  }
}

ssize_t TlsChannel::Write(const char* data, std::size_t size) {
  ERR_clear_error();
  std::size_t written = 0;
  const int result = SSL_write_ex(state_->ssl, data, size, &written);
  return result == 1 ? static_cast<ssize_t>(written) : Fail(result);
}

ssize_t TlsChannel::Read(char* data, std::size_t size) {
  ERR_clear_error();
  std::size_t read = 0;
  const int result = SSL_read_ex(state_->ssl, data, size, &read);
  return result == 1 ? static_cast<ssize_t>(read) : Fail(result);
}

bool TlsChannel::Pending() const { return SSL_pending(state_->ssl) > 0; }

void TlsChannel::Shutdown() {
  ERR_clear_error();
  SSL_shutdown(state_->ssl);
  ERR_clear_error();
}

std::string TlsChannel::Version() const { return SSL_get_version(state_->ssl); }

bool TlsChannel::Resumed() const { return SSL_session_reused(state_->ssl) == 1; }

std::string TlsChannel::Group() const {
  const char* name = OBJ_nid2sn(SSL_get_negotiated_group(state_->ssl));
  return name != nullptr ? name : "unknown";
}

}  // namespace keldane::harness
