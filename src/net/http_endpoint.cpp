#include "net/http_endpoint.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/read_until.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <exception>
#include <span>

#include "http/request_head.h"

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// How long accepting waits after a failure (the process out of descriptors,
// say) before it tries again.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

}  // namespace

HttpEndpoint::HttpEndpoint(const asio::ip::address& address, std::uint16_t port, Handler handler,
                           Limits limits)
    : acceptor_(context_), handler_(std::move(handler)), limits_(limits) {
  const asio::ip::tcp::endpoint endpoint(address, port);
  acceptor_.open(endpoint.protocol());
  acceptor_.set_option(asio::socket_base::reuse_address(true));
  acceptor_.bind(endpoint);
  acceptor_.listen();
  // Read back from the socket, since a requested port of 0 is replaced by the one the system
  // picked.
  port_ = acceptor_.local_endpoint().port();
  // Spawned before the thread starts, so that run() finds work; with none it would return at once
  // and the thread would end.
  asio::co_spawn(context_, Accept(), asio::detached);
  thread_ = std::thread([this] { context_.run(); });
}

HttpEndpoint::~HttpEndpoint() {
  // Must come before the join: the accept loop always has an operation waiting, so run() would not
  // return by itself.
  context_.stop();
  thread_.join();
}

asio::awaitable<void> HttpEndpoint::Accept() {
  asio::steady_timer pause(context_);
  for (;;) {
    auto [ec, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // A failure such as running out of descriptors tends to repeat at once, and without the
      // pause the loop would spin.
      pause.expires_after(kAcceptRetryPause);
      co_await pause.async_wait(kAsTuple);
      continue;
    }
    // With a limit of 8, a ninth connection is accepted only to be closed. The place is taken here
    // rather than in Serve, so the next check already counts it.
    if (open_ >= limits_.connections) {
      asio::error_code ignored;
      socket.close(ignored);
      continue;
    }
    ++open_;
    // Serve catches everything, so nothing escapes to be dropped here.
    asio::co_spawn(context_, Serve(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpEndpoint::Exchange(asio::ip::tcp::socket& socket) {
  std::string head;
  auto [read_error, length] = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(head, limits_.request_bytes), "\r\n\r\n", kAsTuple);
  if (read_error) co_return;
  RequestHead request(limits_.request_bytes);
  request.Feed(std::span<const char>(head.data(), length));
  if (!request.Complete()) co_return;
  std::string text;
  try {
    text = HttpResponseText(handler_(request.Method(), request.Path()));
  } catch (const std::exception&) {
    co_return;  // an answer that cannot be made is no answer
  }
  co_await asio::async_write(socket, asio::buffer(text), kAsTuple);
}

asio::awaitable<void> HttpEndpoint::Serve(asio::ip::tcp::socket socket) {
  using namespace asio::experimental::awaitable_operators;
  // Whichever ends first cancels the other: the deadline cuts a slow
  // exchange short.
  asio::steady_timer deadline(context_, limits_.deadline);
  // The operator waits for the first side to end without an exception. Exchange therefore returns
  // normally on a failed read or a bad request, which ends the race at once instead of holding the
  // connection until the deadline.
  co_await (Exchange(socket) || deadline.async_wait(kAsTuple));
  asio::error_code ignored;
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
  // Comes after the close, so a place is free only once its descriptor is.
  --open_;
}

}  // namespace keldane
