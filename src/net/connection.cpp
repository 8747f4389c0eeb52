#include "net/connection.h"

#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <span>

#include "metrics/counters.h"
#include "net/address_blocks.h"

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// Where the bytes of a read beyond a connection's own small buffer go, to be
// taken by the line reader or the PROXY header reader before anything waits:
// one buffer per worker thread.
std::span<char> ReadBuffer() {
  thread_local std::array<char, LineReader::kChunkSize> chunk;
  return chunk;
}

std::optional<asio::ip::tcp::endpoint> PeerOf(const Connection::Socket& socket) {
  asio::error_code ec;
  asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  if (ec) return std::nullopt;
  return peer;
}

bool WouldBlock(const asio::error_code& ec) {
  return ec == asio::error::would_block || ec == asio::error::try_again;
}

}  // namespace

Connection::Connection(Socket socket, bool from_proxy)
    : socket_(std::move(socket)), awaiting_proxy_header_(from_proxy) {
  if (std::optional<asio::ip::tcp::endpoint> peer = PeerOf(socket_)) {
    // An IPv4 peer of a dual-stack listener is named as IPv4.
    peer_address_ = Unmapped(peer->address()).to_string();
    peer_port_ = peer->port();
  } else {
    peer_address_ = "unknown peer";
  }
}

std::string Connection::PeerText() const {
  if (peer_port_ == 0) return peer_address_;
  const bool ipv6 = peer_address_.find(':') != std::string::npos;
  std::string text;
  if (ipv6) text += '[';
  text += peer_address_;
  if (ipv6) text += ']';
  text += ':';
  text += std::to_string(peer_port_);
  return text;
}

asio::error_code Connection::TakeInput(asio::error_code ec, std::size_t count) {
  if (ec == asio::error::eof) {
    reader_.EndOfInput();
    return {};
  }
  if (ec) {
    failure_ = ec;
    return ec;
  }
  reader_.Feed(std::span<const char>(first_read_.data(), count));
  if (count < first_read_.size()) return {};
  // The small buffer is full: what else the socket holds comes now, up to a
  // chunk in all.
  const std::span<char> chunk = ReadBuffer().first(LineReader::kChunkSize - first_read_.size());
  count = socket_.read_some(asio::buffer(chunk.data(), chunk.size()), ec);
  if (WouldBlock(ec)) return {};
  if (ec == asio::error::eof) {
    reader_.EndOfInput();
  } else if (ec) {
    failure_ = ec;
    return ec;
  } else {
    reader_.Feed(chunk.first(count));
  }
  return {};
}

asio::awaitable<std::optional<std::string>> Connection::ReadLine() {
  for (;;) {
    if (std::optional<std::string> line = reader_.NextLine()) co_return line;
    if (reader_.AtEnd()) co_return std::nullopt;
    // Throws the read's error, if it failed.
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(asio::error_code)>(
        [this](auto handler) { AwaitInput(std::move(handler)); }, asio::use_awaitable);
  }
}

bool Connection::SendFrame(std::string_view frame) {
  if (!IsLive()) return true;
  if (backlog_) {
    backlog_->queued.append(frame);
    return false;
  }
  asio::error_code ec;
  while (!frame.empty()) {
    const std::size_t written = socket_.send(asio::buffer(frame.data(), frame.size()), 0, ec);
    if (ec) break;
    frame.remove_prefix(written);
  }
  if (frame.empty()) return true;
  if (!WouldBlock(ec)) {
    failure_ = ec;
    return true;
  }
  backlog_ = std::make_unique<Backlog>(socket_.get_executor());
  backlog_->sending.assign(frame);
  WriteInBackground();
  return false;
}

void Connection::WriteInBackground() {
  write_started_ = Clock::now();
  ArmDeadline();
  asio::async_write(socket_, asio::buffer(backlog_->sending),
                    [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                      self->WrittenInBackground(ec);
                    });
}

void Connection::WrittenInBackground(asio::error_code ec) {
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

void Connection::WhenSent(Sent sent) {
  if (!backlog_) {
    sent();
    return;
  }
  backlog_->sent.push_back(std::move(sent));
}

asio::awaitable<void> Connection::WriteFrame(std::string_view frame) {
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
  if (!socket_.is_open()) throw asio::system_error(asio::error::bad_descriptor);
}

void Connection::Close() {
  closed_here_ = true;
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  // The descriptor is gone, and so is the connection's place in the budget,
  // however long the object still lives.
  slot_ = ConnectionBudget::Slot();
}

asio::awaitable<void> Connection::ReadProxyHeader(ProxyHeaderReader& header) {
  while (!header.Complete() && !header.Invalid()) {
    auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, kAsTuple);
    const std::span<char> chunk = ReadBuffer();
    std::size_t count = 0;
    if (!ec) count = socket_.read_some(asio::buffer(chunk.data(), chunk.size()), ec);
    if (WouldBlock(ec)) continue;
    if (ec == asio::error::eof) co_return;
    if (ec) {
      failure_ = ec;
      throw asio::system_error(ec);
    }
    const std::size_t taken = header.Feed(chunk.first(count));
    if (header.Complete() && taken < count) reader_.Feed(chunk.subspan(taken, count - taken));
  }
}

std::optional<ConnectionBudget::Refusal> Connection::TakeProxiedPeer(
    const std::optional<asio::ip::tcp::endpoint>& source) {
  awaiting_proxy_header_ = false;
  if (source) {
    peer_address_ = source->address().to_string();
    peer_port_ = source->port();
  }
  return slot_.SetAddress(peer_address_);
}

void Connection::LoginLineArrived() {
  awaiting_login_ = false;
  slot_.LoginLineArrived();
}

bool Connection::CloseIfAwaitingLogin() {
  if (awaiting_login_) Close();
  return awaiting_login_;
}

bool Connection::IsLive() const { return socket_.is_open() && !failure_; }

void Connection::LimitWrites(Clock::duration limit) {
  write_limit_ = limit;
  // A write already under way has the limit from its start.
  if (backlog_) ArmDeadline();
}

void Connection::ArmDeadline() {
  if (write_limit_ == Clock::duration::max()) return;
  backlog_->deadline.expires_at(write_started_ + write_limit_);
  backlog_->deadline.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (!ec) self->DeadlinePassed();
  });
}

void Connection::DeadlinePassed() {
  // The write may have finished, and another begun, after the timer went off.
  if (!backlog_ || !IsLive() || Clock::now() - write_started_ < write_limit_) return;
  ServerMetrics().write_timeouts.Add();
  ServerMetrics().sessions_ended_write_timeout.Add();
  Close();
}

}  // namespace keldane
