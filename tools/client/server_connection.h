#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/line_reader.h"
#include "protocol/packet.h"

namespace keldane::client {

// When a step must be done by.
using Deadline = std::chrono::steady_clock::time_point;

// The time left until `deadline`, never negative.
std::chrono::milliseconds TimeLeft(Deadline deadline);

// One TCP connection to the server, speaking its line protocol: one envelope
// per line in both directions. Blocking socket; use from one thread.
class ServerConnection {
 public:
  // Resolves `host` and connects to the first address that answers on
  // `port`. Throws ClientError: kCannotConnect when no address can be
  // reached, kNoReply when none has answered by `deadline`.
  ServerConnection(const std::string& host, std::uint16_t port, Deadline deadline);
  ~ServerConnection();
  ServerConnection(const ServerConnection&) = delete;
  ServerConnection& operator=(const ServerConnection&) = delete;

  // Writes the packet as one frame.
  void Send(const Packet& packet);

  // Writes the bytes as they are. When the write fails the connection is
  // gone: the bytes are dropped, nothing more is read, and Closed() turns
  // true once the lines already received have been taken.
  void SendBytes(std::string_view bytes);

  // Tells the server that nothing more will be sent; reading goes on.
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
  // Reads one chunk if one arrives within `timeout`; false on time-out.
  bool Receive(std::chrono::milliseconds timeout);

  int fd_ = -1;
  LineReader reader_;
};

}  // namespace keldane::client
