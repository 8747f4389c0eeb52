#pragma once

#include <array>
#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/connection_budget.h"
#include "net/draining_socket.h"
#include "net/proxy_header.h"
#include "protocol/line_reader.h"

namespace keldane {

// One client's TCP connection: its line reader, its single writer, and its
// place in the connection budget, given back when the connection is closed
// or goes.
//
// Frames reach a connection from the request loop (snapshots) and from the
// tick loop (the flag packet), both on the session's executor. A frame goes
// out whole, in order, never interleaved with another: SendFrame writes what
// the socket takes at once, and keeps what it does not take, and every later
// frame, for a write that finishes them once the socket has room. So a frame
// usually costs one send(2) and nothing else; only a client that does not
// keep up holds a buffer.
//
// Reading is the same: AwaitInput waits with a receive into a small buffer of
// the connection's own, so that a short line (a snapshot request) arrives in
// the one receive that also tells it is there, and the wait for the next
// line starts without a read that finds nothing (see DrainingSocket); more
// in the socket is read on at once into the worker's one chunk, and
// everything goes to the line reader, which an idle connection leaves empty.
//
// A connection from a trusted proxy begins with a PROXY header, read before
// any line; from then on the connection stands for the client the header
// names: its peer address and its place in the budget are the client's.
//
// Used only from the session's executor (the accept loop sets it up before
// handing it over). Owned by a shared_ptr: a frame that has to wait keeps its
// connection alive until it has gone out.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;
  // A socket bound to its worker's io_context by type: it holds a plain
  // pointer to it where a polymorphic executor would take 56 bytes.
  using Socket = DrainingSocket::Base;
  // Told, on the connection's executor, that the frames waiting to go out
  // have gone, or that the connection failed first (IsLive tells which).
  using Sent = std::function<void()>;

  // Bytes of the receive that waits for input: a snapshot request and most
  // switch requests fit.
  static constexpr std::size_t kFirstReadBytes = 80;

  // `from_proxy`: the peer is a trusted proxy, whose PROXY header comes
  // first.
  explicit Connection(Socket socket, bool from_proxy = false);

  // Takes the connection's place in the budget, given back when it goes.
  void HoldSlot(ConnectionBudget::Slot slot) { slot_ = std::move(slot); }

  // The next line the line reader holds, or nullopt when it needs more input
  // or the input is over (InputEnded tells which). Throws DecodeError when a
  // line is too long, and on every call after that.
  std::optional<std::string> NextLine() { return reader_.NextLine(); }
  // The peer has closed its side and every line has been taken.
  bool InputEnded() const { return reader_.AtEnd(); }
  // The line reader holds bytes, which may make another line.
  bool HoldsInput() const { return reader_.BufferedBytes() > 0; }
  // Waits for the peer's next bytes, hands them to the line reader (or notes
  // the end of input), then calls `handler(ec)` on the connection's
  // executor, never inside this call. `ec` is set when the read failed or
  // the connection was closed on this side. For a caller whose NextLine gave
  // nullopt before the input ended.
  template <class Handler>
  void AwaitInput(Handler handler);

  // NextLine and AwaitInput as one coroutine, for the login: the next line,
  // or nullopt once the input is over. Throws asio::system_error when the
  // read fails and DecodeError when a line is too long.
  asio::awaitable<std::optional<std::string>> ReadLine();

  // Sends one whole frame after those still waiting. True when it has gone
  // out, or when the connection is not live (nothing goes out then); false
  // when part of it waits for the socket to make room (see WhenSent).
  bool SendFrame(std::string_view frame);
  // Nothing this connection was sent waits to go out.
  bool AllSent() const { return !backlog_; }
  // Calls `sent` once every frame waiting now has gone out or the
  // connection has failed; at once, here, when none waits.
  void WhenSent(Sent sent);
  // SendFrame and WhenSent as one coroutine. Throws asio::system_error when
  // the connection is not live afterwards: the error that failed it, or
  // bad_descriptor once it is closed here.
  asio::awaitable<void> WriteFrame(std::string_view frame);

  // Closes the connection on this side and gives back its place in the
  // budget; pending reads and writes end.
  void Close();
  // From now on, a frame that has been going out for `limit` (the peer does
  // not read) ends the connection as a failed write would: it is closed
  // here, and counted as ended by the write time-out. For a session's
  // connection.
  void LimitWrites(Clock::duration limit);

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

  // The peer's address and port: "address:port" for IPv4, "[address]:port"
  // for IPv6. The peer is the one at accept time, or the client a PROXY
  // header named; an IPv4-mapped IPv6 address (an IPv4 peer of a dual-stack
  // listener) is named as the IPv4 address it maps.
  std::string PeerText() const;
  // The peer's address alone.
  const std::string& PeerAddress() const { return peer_address_; }

  // The executor of the connection's worker.
  Socket::executor_type Executor() { return socket_.get_executor(); }

 private:
  // Hands the outcome of the receive that waited for input to the line
  // reader, and reads on when that filled its buffer. Returns the error, if
  // the read failed.
  asio::error_code TakeInput(asio::error_code ec, std::size_t count);
  using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Socket::executor_type>;
  // What waits to go out while the socket has no room: a background write
  // sends `sending`, and frames sent meanwhile queue in `queued`. Made when
  // a frame first has to wait, and dropped once everything has gone.
  struct Backlog {
    explicit Backlog(const Socket::executor_type& executor) : deadline(executor) {}
    std::string sending;
    std::string queued;
    std::vector<Sent> sent;  // told once the backlog is gone
    Timer deadline;          // of the background write, when writes are limited
  };

  // Writes the backlog's `sending` in the background, then what queued.
  void WriteInBackground();
  void WrittenInBackground(asio::error_code ec);
  // Sets the backlog's timer for the background write under way, when
  // writes are limited.
  void ArmDeadline();
  // The deadline of a background write has passed: ends the connection if
  // that write, not a later one, is still going.
  void DeadlinePassed();

  DrainingSocket socket_;
  std::string peer_address_;
  ConnectionBudget::Slot slot_;
  LineReader reader_;
  std::array<char, kFirstReadBytes> first_read_;
  std::unique_ptr<Backlog> backlog_;  // null while nothing waits to go out
  Clock::time_point write_started_;
  Clock::duration write_limit_ = Clock::duration::max();  // max: no limit
  asio::error_code failure_;  // of the last read or write, once one has failed
  std::uint16_t peer_port_ = 0;
  bool closed_here_ = false;
  bool awaiting_login_ = true;
  bool awaiting_proxy_header_ = false;
};

template <class Handler>
void Connection::AwaitInput(Handler handler) {
  socket_.ReceiveSome(asio::buffer(first_read_),
                      [self = shared_from_this(), handler = std::move(handler)](
                          const asio::error_code& ec, std::size_t count) mutable {
                        const asio::error_code failure = self->TakeInput(ec, count);
                        handler(failure);
                      });
}

}  // namespace keldane
