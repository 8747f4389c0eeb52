#pragma once

#include <array>
#include <asio/async_result.hpp>
#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/exact_allocator.h"
#include "net/line_framing.h"
#include "net/participant.h"
#include "net/tcp_socket.h"
#include "net/tcp_transport.h"
#include "net/websocket_framing.h"

namespace keldane {

class TlsTransport;
struct TlsServerSide;
struct WebSettings;

// What the metrics count of the connections of one transport and framing:
// one of ServerMetrics()'s, chosen where each kind of connection is made.
template <class Transport, class Framing>
TransportCounters& CountersOf();
template <>
TransportCounters& CountersOf<TcpTransport, LineFraming>();
template <>
TransportCounters& CountersOf<TcpTransport, WebSocketFraming>();
template <>
TransportCounters& CountersOf<TlsTransport, LineFraming>();
template <>
TransportCounters& CountersOf<TlsTransport, WebSocketFraming>();

namespace connection_detail {
// Where the bytes of a read beyond a connection's own small buffer go, to be
// taken by the framing before anything waits: one buffer per worker thread.
std::span<char> ReadBuffer();
// Counts the end of a connection whose write took longer than its limit.
void CountWriteTimeout();
}  // namespace connection_detail

// One connection: a transport (bytes in and out: TcpTransport, TlsTransport)
// and a framing (messages in and frames out: LineFraming, WebSocketFraming),
// joined as a Participant for its session. Everything below the Participant
// interface is resolved at compile time, so that a request's way through the
// connection makes no virtual call.
//
// Reading: AwaitInput waits for the transport's news of bytes, then takes
// them with one receive into a small buffer of the connection's own, so that
// a short message (a snapshot request) costs that one receive; more is read
// on at once into the worker's one chunk, and everything goes to the
// framing, which an idle connection leaves empty.
//
// The transport's interface, as TcpTransport has it: ReceiveSome, ReadSome,
// WriteSome, WriteAll, Buffered, Open, Close, IsOpen and Socket; the
// framing's, as LineFraming has it. `WriteClock` times the write time-out:
// the steady clock, or a test's own.
template <class Transport, class Framing = LineFraming,
          class WriteClock = std::chrono::steady_clock>
class Connection final : public Participant {
 public:
  // Bytes of the receive that waits for input: a snapshot request and most
  // switch requests fit.
  static constexpr std::size_t kFirstReadBytes = 80;
  // Reads of a chunk at most that a close with a last word makes to take
  // what the client has sent meanwhile.
  static constexpr int kDiscardReads = 64;

  // `from_proxy`: the peer is a trusted proxy, whose PROXY header comes
  // first.
  Connection(Transport transport, Framing framing, bool from_proxy);

  TransportCounters& Counters() override { return CountersOf<Transport, Framing>(); }

  asio::awaitable<bool> Open() override;

  std::optional<std::string> NextMessage() override;
  bool InputEnded() const override { return framing_.AtEnd(); }
  bool HoldsInput() const override { return framing_.Buffered() > 0 || transport_.Buffered(); }
  void AwaitInput(std::shared_ptr<InputListener> listener) override {
    AwaitBytes([listener = std::move(listener)](const asio::error_code& ec) {
      listener->InputArrived(ec);
    });
  }
  asio::awaitable<std::optional<std::string>> ReadMessage() override;

  bool SendFrame(std::string_view frame) override { return SendBytes(framing_.Encode(frame)); }
  bool AllSent() const override { return !backlog_; }
  void WhenSent(Sent sent) override;
  asio::awaitable<void> WriteFrame(std::string_view frame) override;

  void Close(Ending ending = Ending::Closed) override;
  void LimitWrites(Clock::duration limit) override;
  bool IsLive() const override { return transport_.IsOpen() && !failure_; }
  TcpSocket& Socket() override { return transport_.Socket(); }

 private:
  using Timer = asio::basic_waitable_timer<WriteClock, asio::wait_traits<WriteClock>,
                                           asio::io_context::executor_type>;
  // What waits to go out while the transport has no room: a background
  // write sends `sending`, and frames sent meanwhile queue in `queued`. Made
  // when a frame first has to wait, and dropped once everything has gone.
  struct Backlog {
    explicit Backlog(const asio::io_context::executor_type& executor) : deadline(executor) {}
    std::string sending;
    std::string queued;
    std::vector<Sent> sent;  // told once the backlog is gone
    Timer deadline;          // of the background write, when writes are limited
    typename WriteClock::time_point write_started;
  };

  std::shared_ptr<Connection> Self() {
    return std::static_pointer_cast<Connection>(shared_from_this());
  }
  // Waits for the peer's next bytes and hands them to the framing (see
  // TakeInput), then calls `handler(ec)`, never inside this call. The
  // handler keeps the connection alive (a request loop holds its
  // connection; a coroutine's caller does), so that the wait, which an idle
  // session holds for as long as it idles, holds no more than it and a
  // pointer.
  template <class Handler>
  void AwaitBytes(Handler handler);
  // The wait's completion: its operation is allocated at its own size.
  template <class Handler>
  struct InputTaken {
    using allocator_type = ExactAllocator<void>;
    allocator_type get_allocator() const noexcept { return {}; }
    void operator()(const asio::error_code& ec, std::size_t count) {
      handler(connection->TakeInput(ec, count));
    }
    Connection* connection;
    Handler handler;
  };
  // AwaitBytes as a coroutine; throws asio::system_error when the read fails.
  asio::awaitable<void> Arrival();
  // Sends bytes as they are, after those still waiting; see SendFrame.
  bool SendBytes(std::string_view bytes);
  // Sends what the framing has to say of its own (an HTTP answer, a pong).
  void FlushReplies() {
    if (framing_.HasReplies()) SendBytes(framing_.TakeReplies());
  }
  // Hands the outcome of the receive that waited for input to the framing,
  // and reads on when that filled its buffer or the transport holds more.
  // Returns the error, if the read failed.
  asio::error_code TakeInput(asio::error_code ec, std::size_t count);

  // Writes the backlog's `sending` in the background, then what queued.
  void WriteInBackground();
  void WrittenInBackground(asio::error_code ec);
  // Sets the backlog's timer for the background write under way, when
  // writes are limited.
  void ArmDeadline();
  // The deadline of a background write has passed: ends the connection if
  // that write, not a later one, is still going.
  void DeadlinePassed();

  Transport transport_;
  Framing framing_;
  std::array<char, kFirstReadBytes> first_read_;
  std::unique_ptr<Backlog> backlog_;                      // null while nothing waits to go out
  Clock::duration write_limit_ = Clock::duration::max();  // max: no limit
  asio::error_code failure_;  // of the last read or write, once one has failed
};

// A connection of the game port, from an accepted socket.
std::shared_ptr<Participant> MakeTcpConnection(TcpSocket socket, bool from_proxy = false);
// A connection of the TLS port: the same protocol inside TLS, with the
// certificate `tls` holds now.
std::shared_ptr<Participant> MakeTlsConnection(TcpSocket socket, const TlsServerSide& tls,
                                               bool from_proxy = false);
// A connection of the web port: an HTTP request first, the page or a
// session over WebSocket; and of the web port inside TLS.
std::shared_ptr<Participant> MakeWebConnection(TcpSocket socket, const WebSettings& web,
                                               bool from_proxy = false);
std::shared_ptr<Participant> MakeWebTlsConnection(TcpSocket socket, const WebSettings& web,
                                                  const TlsServerSide& tls,
                                                  bool from_proxy = false);

template <class Transport, class Framing, class WriteClock>
Connection<Transport, Framing, WriteClock>::Connection(Transport transport, Framing framing,
                                                       bool from_proxy)
    : Participant(Admission(Peer::Of(transport.Socket()), from_proxy)),
      transport_(std::move(transport)),
      framing_(std::move(framing)) {
  Counters().connections_accepted.Add();
}

template <class Transport, class Framing, class WriteClock>
asio::awaitable<bool> Connection<Transport, Framing, WriteClock>::Open() {
  if (!co_await transport_.Open(admission_.Who())) co_return false;
  while (!framing_.Ready() && !framing_.Refused()) {
    if (framing_.AtEnd()) co_return false;
    co_await Arrival();
  }
  FlushReplies();
  if (!framing_.Refused()) co_return true;
  // The answer goes out whole before the connection ends.
  if (!AllSent()) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          WhenSent([resume] { (*resume)(); });
        },
        asio::use_awaitable);
  }
  co_return false;
}

template <class Transport, class Framing, class WriteClock>
std::optional<std::string> Connection<Transport, Framing, WriteClock>::NextMessage() {
  std::optional<std::string> message;
  try {
    message = framing_.NextMessage();
  } catch (...) {
    FlushReplies();  // the close frame that says why
    throw;
  }
  FlushReplies();
  return message;
}

template <class Transport, class Framing, class WriteClock>
asio::awaitable<void> Connection<Transport, Framing, WriteClock>::Arrival() {
  // Throws the read's error, if it failed.
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(asio::error_code)>(
      [this](auto handler) { this->AwaitBytes(std::move(handler)); }, asio::use_awaitable);
}

template <class Transport, class Framing, class WriteClock>
template <class Handler>
void Connection<Transport, Framing, WriteClock>::AwaitBytes(Handler handler) {
  transport_.ReceiveSome(asio::buffer(first_read_), InputTaken<Handler>{this, std::move(handler)});
}

template <class Transport, class Framing, class WriteClock>
asio::error_code Connection<Transport, Framing, WriteClock>::TakeInput(asio::error_code ec,
                                                                       std::size_t count) {
  if (ec == asio::error::eof) {
    framing_.EndOfInput();
    return {};
  }
  if (ec) {
    failure_ = ec;
    return ec;
  }
  framing_.Feed(std::span<const char>(first_read_.data(), count));
  if (count < first_read_.size() && !transport_.Buffered()) return {};
  // The small buffer is full, or the transport holds more: that comes now,
  // up to a chunk in all.
  const std::span<char> chunk =
      connection_detail::ReadBuffer().first(LineReader::kChunkSize - first_read_.size());
  count = transport_.ReadSome(asio::buffer(chunk.data(), chunk.size()), ec);
  if (WouldBlock(ec)) return {};
  if (ec == asio::error::eof) {
    framing_.EndOfInput();
  } else if (ec) {
    failure_ = ec;
    return ec;
  } else {
    framing_.Feed(chunk.first(count));
  }
  return {};
}

template <class Transport, class Framing, class WriteClock>
asio::awaitable<std::optional<std::string>>
Connection<Transport, Framing, WriteClock>::ReadMessage() {
  for (;;) {
    if (std::optional<std::string> message = NextMessage()) co_return message;
    if (framing_.AtEnd()) co_return std::nullopt;
    co_await Arrival();
  }
}

template <class Transport, class Framing, class WriteClock>
bool Connection<Transport, Framing, WriteClock>::SendBytes(std::string_view frame) {
  if (!IsLive()) return true;
  if (backlog_) {
    backlog_->queued.append(frame);
    return false;
  }
  asio::error_code ec;
  while (!frame.empty()) {
    const std::size_t written = transport_.WriteSome(asio::buffer(frame.data(), frame.size()), ec);
    if (ec) break;
    frame.remove_prefix(written);
  }
  if (frame.empty()) return true;
  if (!WouldBlock(ec)) {
    failure_ = ec;
    return true;
  }
  backlog_ = std::make_unique<Backlog>(Socket().get_executor());
  backlog_->sending.assign(frame);
  WriteInBackground();
  return false;
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::WriteInBackground() {
  backlog_->write_started = WriteClock::now();
  ArmDeadline();
  transport_.WriteAll(asio::buffer(backlog_->sending), [self = Self()](const asio::error_code& ec) {
    self->WrittenInBackground(ec);
  });
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::WrittenInBackground(asio::error_code ec) {
  if (!ec && !backlog_->queued.empty()) {
    backlog_->sending.swap(backlog_->queued);
    backlog_->queued.clear();
    WriteInBackground();
    return;
  }
  if (ec) failure_ = ec;
  const std::unique_ptr<Backlog> gone = std::move(backlog_);
  for (const Sent& sent : gone->sent) sent();
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::WhenSent(Sent sent) {
  if (!backlog_) {
    sent();
    return;
  }
  backlog_->sent.push_back(std::move(sent));
}

template <class Transport, class Framing, class WriteClock>
asio::awaitable<void> Connection<Transport, Framing, WriteClock>::WriteFrame(
    std::string_view frame) {
  if (!SendFrame(frame)) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [this](auto handler) {
          // A Sent is copied; the coroutine's handler may only be moved.
          auto resume = std::make_shared<decltype(handler)>(std::move(handler));
          WhenSent([resume] { (*resume)(); });
        },
        asio::use_awaitable);
  }
  if (failure_) throw asio::system_error(failure_);
  if (!transport_.IsOpen()) throw asio::system_error(asio::error::bad_descriptor);
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::Close(Ending ending) {
  // The framing's last word, if the socket takes it now: a client that
  // does not read gets none.
  if (IsLive() && !backlog_) {
    const std::string last = framing_.TakeReplies() + framing_.CloseFrame(ending);
    asio::error_code ec;
    if (!last.empty() && transport_.WriteSome(asio::buffer(last), ec) == last.size()) {
      // What the client sent and the server has not read goes first, so that
      // closing sends the end of the stream behind the last word, not a
      // reset that would make the client drop it unread.
      const std::span<char> chunk = connection_detail::ReadBuffer();
      for (int read = 0; read < kDiscardReads && !ec; ++read) {
        transport_.ReadSome(asio::buffer(chunk.data(), chunk.size()), ec);
      }
    }
  }
  transport_.Close();
  // The descriptor is gone, and so is the connection's place in the budget,
  // however long the object still lives.
  admission_.Leave();
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::LimitWrites(Clock::duration limit) {
  write_limit_ = limit;
  // A write already under way has the limit from its start.
  if (backlog_) ArmDeadline();
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::ArmDeadline() {
  if (write_limit_ == Clock::duration::max()) return;
  backlog_->deadline.expires_at(backlog_->write_started + write_limit_);
  backlog_->deadline.async_wait([self = Self()](const asio::error_code& ec) {
    if (!ec) self->DeadlinePassed();
  });
}

template <class Transport, class Framing, class WriteClock>
void Connection<Transport, Framing, WriteClock>::DeadlinePassed() {
  // The write may have finished, and another begun, after the timer went off.
  if (!backlog_ || !IsLive() || WriteClock::now() - backlog_->write_started < write_limit_) {
    return;
  }
  connection_detail::CountWriteTimeout();
  Close();
}

extern template class Connection<TcpTransport>;
extern template class Connection<TcpTransport, WebSocketFraming>;

}  // namespace keldane
