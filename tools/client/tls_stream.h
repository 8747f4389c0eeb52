#pragma once

#include <openssl/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tls_options.h"
#include "waiting.h"

namespace keldane::client {

// The TLS layer of the connection to the server: OpenSSL over a connected
// socket, which it makes non-blocking, with the server's certificate chain
// and name verified. There is no way to turn verification off. Use from one
// thread.
class TlsStream {
 public:
  // Sets up TLS 1.2 or later, trusting only the CAs in `options.CaFile`, or
  // when it is empty the system's (OpenSSL's defaults, which SSL_CERT_FILE
  // and SSL_CERT_DIR override), and expecting the certificate to carry
  // `options.ServerName` (`host` when empty), a DNS name or an IP address.
  // Throws ClientError kUsage when the CA file cannot be read.
  TlsStream(const TlsOptions& options, const std::string& host);
  // Sends close_notify, without waiting, unless the connection has failed.
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Makes the handshake on `fd` before `deadline`; `where` names the server
  // in messages. Throws ClientError: kCertificate when the server's
  // certificate does not verify, kCannotConnect when the handshake fails
  // otherwise, kNoReply when it is not done by `deadline`.
  void Handshake(int fd, const std::string& where, Deadline deadline);

  // Takes up to into.size() decrypted bytes: the count, 0 when no whole
  // record has arrived yet, nullopt once the server has closed the connection
  // (or it failed).
  std::optional<std::size_t> Read(std::span<char> into);

  // Whether OpenSSL holds decrypted bytes that Read has not taken yet; the
  // socket no longer shows them as readable.
  bool Pending() const;

  // Writes all of `bytes`, waiting for the socket as needed; false when the
  // connection has failed.
  bool Write(std::string_view bytes);

  // Sends close_notify: nothing more will be sent. Reading goes on.
  void SendCloseNotify();

 private:
  struct FreeSsl {
    void operator()(SSL* ssl) const;
  };

  // Waits for the socket as OpenSSL's last `result` asks; false when it asks
  // for no waiting (the connection failed) or `timeout` passed first.
  bool AwaitRetry(int result, std::chrono::milliseconds timeout);

  std::unique_ptr<SSL, FreeSsl> ssl_;
  int fd_ = -1;
  bool healthy_ = true;  // no fatal error so far
  bool close_sent_ = false;
};

}  // namespace keldane::client
