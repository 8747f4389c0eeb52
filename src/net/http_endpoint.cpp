/*
 * Accepts connections in one coroutine and serves each in a coroutine of its own, all on one
 * io_context run by one thread, which is why open_ needs no lock. Accept takes a place in open_
 * and spawns Serve, which races Exchange against the deadline, closes the socket and gives the
 * place back. Exchange reads the head, parses it, calls the handler and writes the answer.
 */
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
#include <optional>

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

// How long accepting waits after a failure (the process out of descriptors,
// say) before it tries again.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// A request line's method and path, or nullopt when the line is not
// "METHOD SP /target SP HTTP/1.x" with a method of upper-case letters.
struct RequestLine {
  std::string_view method;
  std::string_view path;
};

// "GET /metrics?x=1 HTTP/1.1" gives the method "GET" and the path "/metrics". A further space
// would end up in the version and fail its comparison. The result holds views into `head`, so it
// must not outlive that text.
std::optional<RequestLine> ParseRequestLine(std::string_view head) {
  const std::size_t line_end = head.find("\r\n");
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view line = head.substr(0, line_end);
  const std::size_t first_space = line.find(' ');
  if (first_space == std::string_view::npos || first_space == 0) return std::nullopt;
  const std::size_t second_space = line.find(' ', first_space + 1);
  if (second_space == std::string_view::npos) return std::nullopt;
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, second_space - first_space - 1);
  const std::string_view version = line.substr(second_space + 1);
  for (const char c : method) {
    if (c < 'A' || c > 'Z') return std::nullopt;
  }
  if (!target.starts_with('/') || (version != "HTTP/1.1" && version != "HTTP/1.0")) {
    return std::nullopt;
  }
  // Without a "?", find returns npos and substr keeps the whole target.
  return RequestLine{method, target.substr(0, target.find('?'))};
}

std::string ResponseText(const HttpResponse& response) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + ' ' +
                     std::string(HttpReasonPhrase(response.status)) + "\r\n";
  text += "Content-Type: " + response.content_type + "\r\n";
  text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  text += "Connection: close\r\n\r\n";
  text += response.body;
  return text;
}

}  // namespace

std::string_view HttpReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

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
  // The read fails once `head` holds request_bytes without a blank line. On success it may have
  // read past the blank line, so only the first `length` bytes are parsed.
  auto [read_error, length] = co_await asio::async_read_until(
      socket, asio::dynamic_buffer(head, limits_.request_bytes), "\r\n\r\n", kAsTuple);
  if (read_error) co_return;
  const std::optional<RequestLine> request =
      ParseRequestLine(std::string_view(head).substr(0, length));
  if (!request) co_return;
  std::string text;
  try {
    text = ResponseText(handler_(request->method, request->path));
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
