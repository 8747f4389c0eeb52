#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "patience.h"

struct ssl_ctx_st;  // OpenSSL's SSL_CTX

namespace keldane::harness {

// The newest protocol version a client offers (it offers TLS 1.2 at least).
enum class TlsMaxVersion { kTls13, kTls12 };

// What a client offers in its handshake.
struct TlsOffer {
  TlsMaxVersion max_version = TlsMaxVersion::kTls13;
  // Key exchange groups in OpenSSL's list form ("X25519:P-256"), the first
  // with a key share; empty: the configured default (this machine's
  // system-wide OpenSSL configuration, or OpenSSL's own).
  std::string groups = {};
};

// A client's TLS context, made once for many handshakes: the CA file that
// servers are verified against, loaded, and the offer. Copies share it, and
// so do the channels made from it, which may outlive it. OpenSSL keeps no
// client sessions in it, so each handshake is a full one.
class TlsClientContext {
 public:
  // Throws std::runtime_error when the CA file cannot be read or the offer
  // cannot be made.
  explicit TlsClientContext(const std::string& ca_file, const TlsOffer& offer = {});

 private:
  friend class TlsChannel;
  std::shared_ptr<ssl_ctx_st> context_;
};

// The client's side of TLS over a connected socket, for the tests and
// drivers: OpenSSL on the socket's descriptor, with the server's
// certificate verified against one CA file and one expected name. Reads and
// writes never wait: they report EAGAIN as a socket would, and the caller
// polls the descriptor (after taking what Pending says OpenSSL holds).
//
// Used by one thread at a time; the descriptor stays the caller's.
class TlsChannel {
 public:
  // Makes the handshake on `fd` before `deadline`, verifying the chain
  // against `ca_file` and the name (a DNS name, or an IP address) against
  // `server_name`, offering what `offer` says. Returns the channel, or
  // nullopt with why in `problem`.
  static std::unique_ptr<TlsChannel> Handshake(int fd, const std::string& ca_file,
                                               const std::string& server_name,
                                               Clock::time_point deadline, std::string& problem,
                                               const TlsOffer& offer = {});
  // The same with a context made before.
  static std::unique_ptr<TlsChannel> Handshake(int fd, const TlsClientContext& context,
                                               const std::string& server_name,
                                               Clock::time_point deadline, std::string& problem);
  ~TlsChannel();
  TlsChannel(const TlsChannel&) = delete;
  TlsChannel& operator=(const TlsChannel&) = delete;

  // As send(2) and recv(2) with MSG_DONTWAIT: bytes moved, 0 at the end of
  // input, or -1 with errno EAGAIN (OpenSSL waits for the socket: poll for
  // WantsWrite() ? POLLOUT : POLLIN) or EPIPE (the connection failed).
  ssize_t Write(const char* data, std::size_t size);
  ssize_t Read(char* data, std::size_t size);
  // Decrypted bytes OpenSSL holds, which no poll will announce.
  bool Pending() const;
  // The last call that gave EAGAIN waits for room to write.
  bool WantsWrite() const { return wants_write_; }
  // Sends close_notify: the server sees the end of input.
  void Shutdown();

  // The protocol the handshake agreed ("TLSv1.3").
  std::string Version() const;
  // The key exchange group it agreed ("X25519", "prime256v1").
  std::string Group() const;
  // Whether the handshake resumed a session, rather than a full one.
  bool Resumed() const;

 private:
  struct State;
  explicit TlsChannel(std::unique_ptr<State> state);
  // errno and the return value for an OpenSSL call that returned `result`.
  ssize_t Fail(int result);

  std::unique_ptr<State> state_;
  bool wants_write_ = false;
};

}  // namespace keldane::harness
