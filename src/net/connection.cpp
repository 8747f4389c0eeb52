#include "net/connection.h"

#include <array>
#include <asio/buffer.hpp>
#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// The bytes of one read, taken by the line reader or the PROXY header reader
// before anything waits: one buffer per worker thread.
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

}  // namespace

Connection::Connection(Socket socket, bool from_proxy)
    : socket_(std::move(socket)), awaiting_proxy_header_(from_proxy) {
  if (std::optional<asio::ip::tcp::endpoint> peer = PeerOf(socket_)) {
    peer_address_ = peer->address().to_string();
    peer_port_ = peer->port();
  } else {
    peer_address_ = "unknown peer";
  }
  asio::error_code ignored;
  socket_.non_blocking(true, ignored);
}

std::string Connection::PeerText() const {
  if (peer_port_ == 0) return peer_address_;
  const std::string port = ":" + std::to_string(peer_port_);
  if (peer_address_.find(':') != std::string::npos) return "[" + peer_address_ + "]" + port;
  return peer_address_ + port;
}

asio::awaitable<std::optional<std::string>> Connection::ReadLine() {
  // An operation of its own rather than a coroutine: a connection waiting
  // for its client then holds one pending wait, not a coroutine frame too.
  return asio::async_compose<const asio::use_awaitable_t<>&,
                             void(std::exception_ptr, std::optional<std::string>)>(
      [this, waited = false](auto& self, asio::error_code wait_error = {}) mutable {
        std::optional<std::string> line;
        std::exception_ptr failure;
        try {
          if (waited) ReadAvailable(wait_error);
          line = reader_.NextLine();
        } catch (...) {
          failure = std::current_exception();
        }
        if (!failure && !line && !reader_.AtEnd()) {
          waited = true;
          socket_.async_wait(asio::ip::tcp::socket::wait_read, std::move(self));
        } else if (waited) {
          self.complete(failure, std::move(line));
        } else {
          // Like any asio operation, this one never completes inside the call
          // that starts it: a line the reader already holds is handed over at
          // the executor's next turn, so that lines read together do not nest
          // one completion inside the last.
          asio::post(socket_.get_executor(),
                     [self = std::move(self), failure, line = std::move(line)]() mutable {
                       self.complete(failure, std::move(line));
                     });
        }
      },
      asio::use_awaitable, socket_);
}

void Connection::ReadAvailable(asio::error_code ec) {
  const std::span<char> chunk = ReadBuffer();
  std::size_t count = 0;
  if (!ec) count = socket_.read_some(asio::buffer(chunk.data(), chunk.size()), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return;
  if (ec == asio::error::eof) {
    reader_.EndOfInput();
  } else if (ec) {
    failed_ = true;
    throw asio::system_error(ec);
  } else {
    reader_.Feed(std::span<const char>(chunk.data(), count));
  }
}

asio::awaitable<void> Connection::WriteFrame(std::shared_ptr<const std::string> frame) {
  while (writing_) {
    if (!write_done_) {
      write_done_ = std::make_unique<asio::steady_timer>(socket_.get_executor(),
                                                         asio::steady_timer::time_point::max());
    }
    co_await write_done_->async_wait(kAsTuple);
  }
  writing_ = true;
  write_started_ = Clock::now();
  auto [ec, written] = co_await asio::async_write(socket_, asio::buffer(*frame), kAsTuple);
  (void)written;
  writing_ = false;
  if (write_done_) write_done_->cancel();
  if (ec) {
    failed_ = true;
    throw asio::system_error(ec);
  }
}

void Connection::Close() {
  closed_here_ = true;
  asio::error_code ignored;
  socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
}

asio::awaitable<void> Connection::ReadProxyHeader(ProxyHeaderReader& header) {
  while (!header.Complete() && !header.Invalid()) {
    auto [ec] = co_await socket_.async_wait(asio::ip::tcp::socket::wait_read, kAsTuple);
    const std::span<char> chunk = ReadBuffer();
    std::size_t count = 0;
    if (!ec) count = socket_.read_some(asio::buffer(chunk.data(), chunk.size()), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) continue;
    if (ec == asio::error::eof) co_return;
    if (ec) {
      failed_ = true;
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

bool Connection::IsLive() const { return socket_.is_open() && !failed_; }

bool Connection::WriteStalled(Clock::duration limit, Clock::time_point now) const {
  return writing_ && now - write_started_ > limit;
}

}  // namespace keldane
