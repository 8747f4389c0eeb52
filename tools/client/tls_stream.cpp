// The client's TLS layer: OpenSSL on a non-blocking socket.
#include "tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstring>

#include "client_error.h"

namespace keldane::client {
namespace {

// Holds SIGPIPE back from this thread while it lasts. OpenSSL writes to the
// socket with write(), not send() with MSG_NOSIGNAL, and a server that has
// gone must make a write fail, not end the client: a SIGPIPE raised meanwhile
// is taken away unseen.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeHeld() {
    const timespec no_wait{};
    if (!was_pending_) sigtimedwait(&pipe_, nullptr, &no_wait);
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool was_pending_ = false;
};

// Why the last OpenSSL call failed, in OpenSSL's words, or else the system's.
std::string FailureReason() {
  if (const unsigned long error = ERR_peek_last_error(); error != 0) {
    if (const char* reason = ERR_reason_error_string(error)) return reason;
    char text[256];
    ERR_error_string_n(error, text, sizeof(text));
    return text;
  }
  return errno != 0 ? std::strerror(errno) : "the server closed the connection";
}

bool IsAddress(const std::string& name) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

}  // namespace

void TlsStream::FreeSsl::operator()(SSL* ssl) const { SSL_free(ssl); }

TlsStream::TlsStream(const TlsOptions& options, const std::string& host) {
  const std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> context(SSL_CTX_new(TLS_client_method()),
                                                             &SSL_CTX_free);
  if (context == nullptr || SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION) != 1 ||
      (options.CaFile.empty() && SSL_CTX_set_default_verify_paths(context.get()) != 1)) {
    throw ClientError(ExitCode::kCannotConnect, "cannot set up TLS: " + FailureReason());
  }
  if (!options.CaFile.empty() &&
      SSL_CTX_load_verify_locations(context.get(), options.CaFile.c_str(), nullptr) != 1) {
    throw ClientError(ExitCode::kUsage, "--ca: cannot read CA certificates from " + options.CaFile +
                                            ": " + FailureReason());
  }
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  ssl_.reset(SSL_new(context.get()));  // holds the context from now on
  if (ssl_ == nullptr) {
    throw ClientError(ExitCode::kCannotConnect, "cannot set up TLS: " + FailureReason());
  }
  // A DNS name is matched against the certificate's DNS names and sent as
  // SNI; an address is matched against its IP addresses.
  const std::string& name = options.ServerName.empty() ? host : options.ServerName;
  bool expected = false;
  if (IsAddress(name)) {
    expected = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), name.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    expected = SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) == 1 &&
               SSL_set1_host(ssl_.get(), name.c_str()) == 1;
  }
  if (!expected) {
    throw ClientError(ExitCode::kUsage,
                      "cannot expect the server's certificate to carry the name \"" + name +
                          "\": " + FailureReason());
  }
}

TlsStream::~TlsStream() {
  if (healthy_ && !close_sent_ && SSL_is_init_finished(ssl_.get())) {
    const SigpipeHeld held;
    SSL_shutdown(ssl_.get());
  }
}

void TlsStream::Handshake(int fd, const std::string& where, Deadline deadline) {
  fd_ = fd;
  fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
  const SigpipeHeld held;
  ERR_clear_error();
  healthy_ = SSL_set_fd(ssl_.get(), fd_) == 1;
  while (healthy_) {
    errno = 0;
    const int result = SSL_connect(ssl_.get());
    if (result == 1) return;
    if (!AwaitRetry(result, TimeLeft(deadline)) && healthy_) {
      throw ClientError(ExitCode::kNoReply,
                        "no answer to the TLS handshake from " + where + " in time");
    }
  }
  if (const long verdict = SSL_get_verify_result(ssl_.get()); verdict != X509_V_OK) {
    throw ClientError(ExitCode::kCertificate, std::string("the server's certificate did not "
                                                          "verify: ") +
                                                  X509_verify_cert_error_string(verdict));
  }
  throw ClientError(ExitCode::kCannotConnect,
                    "TLS handshake with " + where + " failed: " + FailureReason());
}

std::optional<std::size_t> TlsStream::Read(std::span<char> into) {
  const SigpipeHeld held;
  ERR_clear_error();
  std::size_t count = 0;
  const int result = SSL_read_ex(ssl_.get(), into.data(), into.size(), &count);
  if (result == 1) return count;
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      return 0;
    case SSL_ERROR_ZERO_RETURN:  // the server's close_notify
      return std::nullopt;
    default:
      healthy_ = false;
      return std::nullopt;
  }
}

bool TlsStream::Pending() const { return SSL_pending(ssl_.get()) > 0; }

bool TlsStream::Write(std::string_view bytes) {
  const SigpipeHeld held;
  while (healthy_ && !bytes.empty()) {
    ERR_clear_error();
    std::size_t written = 0;
    const int result = SSL_write_ex(ssl_.get(), bytes.data(), bytes.size(), &written);
    if (result == 1) {
      bytes.remove_prefix(written);
    } else if (!AwaitRetry(result, kNoTimeLimit)) {
      healthy_ = false;
    }
  }
  return healthy_;
}

void TlsStream::SendCloseNotify() {
  if (!healthy_ || close_sent_) return;
  close_sent_ = true;
  const SigpipeHeld held;
  ERR_clear_error();
  for (int result; healthy_ && (result = SSL_shutdown(ssl_.get())) < 0;) {
    if (!AwaitRetry(result, kNoTimeLimit)) healthy_ = false;
  }
}

bool TlsStream::AwaitRetry(int result, std::chrono::milliseconds timeout) {
  switch (SSL_get_error(ssl_.get(), result)) {
    case SSL_ERROR_WANT_READ:
      return WaitFor(fd_, POLLIN, timeout);
    case SSL_ERROR_WANT_WRITE:
      return WaitFor(fd_, POLLOUT, timeout);
    default:
      healthy_ = false;
      return false;
  }
}

}  // namespace keldane::client
