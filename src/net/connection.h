#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "net/connection_budget.h"
#include "net/proxy_header.h"
#include "protocol/line_reader.h"

namespace keldane {

// One client's TCP connection: its line reader, its single writer, and its
// place in the connection budget, given back when the connection goes.
//
// Frames reach a connection from the request loop (snapshots) and from the
// tick loop (the flag packet). Both run on the session's executor, but an
// asynchronous write is made of several partial writes, so two frames could
// still interleave on the wire. So one frame is written at a time: a writer
// that finds another frame going out waits on `write_done_`, a timer that
// never expires and is cancelled whenever a frame has been written.
//
// An idle connection holds no read buffer: it waits until the socket is
// readable, then reads into its worker's one buffer and hands the bytes to
// its line reader at once.
//
// A connection from a trusted proxy begins with a PROXY header, read before
// any line; from then on the connection stands for the client the header
// names: its peer address and its place in the budget are the client's.
//
// Used only from the session's executor (the accept loop sets it up before
// handing it over).
class Connection {
 public:
  using Clock = std::chrono::steady_clock;
  // A socket bound to its worker's io_context by type: it holds a plain
  // pointer to it where a polymorphic executor would take 56 bytes.
  using Socket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

  // `from_proxy`: the peer is a trusted proxy, whose PROXY header comes
  // first.
  explicit Connection(Socket socket, bool from_proxy = false);

  // Takes the connection's place in the budget, given back when it goes.
  void HoldSlot(ConnectionBudget::Slot slot) { slot_ = std::move(slot); }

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

  // The connection came from a trusted proxy, and its PROXY header has not
  // been taken yet (TakeProxiedPeer).
  bool AwaitingProxyHeader() const { return awaiting_proxy_header_; }
  // Reads into `header` until it is complete or invalid, or the peer has
  // closed the connection (then it is neither). The bytes after a complete
  // header are the client's first, for ReadLine. Throws asio::system_error
  // when a read fails.
  asio::awaitable<void> ReadProxyHeader(ProxyHeaderReader& header);
  // The PROXY header named `source` (nullopt: the proxy speaks for itself):
  // the peer is now `source`, and the connection counts under its address
  // in the budget. Returns the budget's refusal, if it refuses that; the
  // caller then closes the connection.
  std::optional<ConnectionBudget::Refusal> TakeProxiedPeer(
      const std::optional<asio::ip::tcp::endpoint>& source);

  // The login line has arrived: the connection leaves its pending place in
  // the budget, and CloseIfAwaitingLogin no longer closes it.
  void LoginLineArrived();
  // Closes the connection if its login line has not arrived: at the login
  // deadline, or when it gives way to a newcomer. True when it closed it.
  bool CloseIfAwaitingLogin();
  // Counts the connection as a session of its address, whose last activity
  // `activity` tells; see ConnectionBudget::Slot::StartSession.
  ConnectionBudget::SessionStart StartSession(ConnectionBudget::ActivityTime activity) {
    return slot_.StartSession(std::move(activity));
  }
  // Why the budget refused the connection, as the log says it.
  std::string Explain(ConnectionBudget::Refusal refusal) const { return slot_.Explain(refusal); }

  // Open on this side, and its last read or write did not fail.
  bool IsLive() const;
  // Closed by this side (Close was called).
  bool ClosedHere() const { return closed_here_; }
  // A frame has been going out for longer than `limit`: the peer does not
  // read.
  bool WriteStalled(Clock::duration limit, Clock::time_point now) const;

  // The peer's address and port: "address:port" for IPv4, "[address]:port"
  // for IPv6. The peer is the one at accept time, or the client a PROXY
  // header named.
  std::string PeerText() const;
  // The peer's address alone.
  const std::string& PeerAddress() const { return peer_address_; }

 private:
  // Reads what the socket holds after a wait that ended with `ec` and feeds
  // it to the line reader. Throws asio::system_error when the read fails.
  void ReadAvailable(asio::error_code ec);

  Socket socket_;
  std::string peer_address_;
  std::uint16_t peer_port_ = 0;
  ConnectionBudget::Slot slot_;
  LineReader reader_;
  // Made when a second writer first has to wait, which is rare.
  std::unique_ptr<asio::steady_timer> write_done_;
  Clock::time_point write_started_;
  bool writing_ = false;
  bool failed_ = false;
  bool closed_here_ = false;
  bool awaiting_login_ = true;
  bool awaiting_proxy_header_ = false;
};

}  // namespace keldane
