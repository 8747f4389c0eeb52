#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/line_reader.h"
#include "protocol/packet.h"
#include "tls_options.h"
#include "waiting.h"

namespace keldane::client {

class TlsStream;

// One TCP connection to the server, plain or inside TLS, speaking its line
// protocol: one envelope per line in both directions. Writes block; use from
// one thread.
class ServerConnection {
 public:
  // Resolves `host` and connects to the first address that answers on
  // `port`, then, when `tls` is enabled, makes the TLS handshake. Throws
  // ClientError: kCannotConnect when no address can be reached or the
  // handshake fails, kCertificate when the server's certificate does not
  // verify, kNoReply when the connection or the handshake is not done by
  // `deadline`, kUsage when the CA file cannot be read.
  ServerConnection(const std::string& host, std::uint16_t port, Deadline deadline,
                   const TlsOptions& tls = {});
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Writes the packet as one frame.
  void Send(const Packet& packet);

  // Writes the bytes as they are. When the write fails the connection is
  // gone: the bytes are dropped, nothing more is read, and Closed() turns
  // true once the lines already received have been taken.
  void SendBytes(std::string_view bytes);

  // Tells the server that nothing more will be sent (over TLS, with
  // close_notify); reading goes on.
  void ShutdownSend();

  // The next line from the server, without its line feed, waiting at most
  // `timeout` for it (zero: only what has already arrived). Returns nullopt on
  // time-out or once the server has closed the connection (Closed() tells
  // which).
  std::optional<std::string> NextLine(std::chrono::milliseconds timeout);

  // The next packet, as NextLine. Lines that are the JSON null are skipped.
  // Throws DecodeError for a line that is not an envelope.
  std::optional<Packet> NextPacket(std::chrono::milliseconds timeout);

  // True once the server has closed (or reset) the connection and every
  // line it sent has been delivered.
  bool Closed() const { return reader_.AtEnd(); }

  // The socket, for waiting on it together with other input.
  int Fd() const { return fd_; }

 private:
  // Reads what arrives within `timeout`, and over TLS everything OpenSSL
  // has decrypted; false on time-out.
  bool Receive(std::chrono::milliseconds timeout);

  std::unique_ptr<TlsStream> tls_;  // null for plain TCP
  int fd_ = -1;
  LineReader reader_;
};

}  // namespace keldane::client
