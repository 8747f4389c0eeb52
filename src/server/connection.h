#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <memory>
#include <optional>
#include <string>

#include "protocol/line_reader.h"

namespace keldane {

// One client's TCP connection: its line reader and its single writer.
//
// Frames reach a connection from the request loop (snapshots) and from the
// tick loop (the flag packet). Both run on the session's executor, but an
// asynchronous write is made of several partial writes, so two frames could
// still interleave on the wire. So one frame is written at a time: a writer
// that finds another frame going out waits on `write_done_`, a timer that
// never expires and is cancelled whenever a frame has been written.
//
// Used only from the session's executor.
class Connection {
 public:
  explicit Connection(asio::ip::tcp::socket socket);

  // The next line from the peer, or nullopt once the peer has closed the
  // connection and every line has been delivered. Throws asio::system_error
  // when the read fails (reset, or closed on this side) and DecodeError when
  // a line is too long.
  asio::awaitable<std::optional<std::string>> ReadLine();

  // Writes one whole frame; frames never interleave. Throws asio::system_error
  // when the write fails.
  asio::awaitable<void> WriteFrame(std::shared_ptr<const std::string> frame);

  // Closes the connection on this side; pending reads and writes end.
  void Close();

  // Open on this side, and its last read or write did not fail.
  bool IsLive() const;

  // The peer's address and port, "address:port", as it was at accept time.
  const std::string& PeerText() const { return peer_; }

 private:
  asio::ip::tcp::socket socket_;
  std::string peer_;
  LineReader reader_;
  std::array<char, LineReader::kChunkSize> chunk_{};
  asio::steady_timer write_done_;
  bool writing_ = false;
  bool failed_ = false;
};

}  // namespace keldane
