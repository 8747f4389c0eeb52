#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http/response.h"

namespace keldane {

// A small HTTP/1.1 server for whoever watches the process (a metrics
// scraper, an orchestrator's probes, a load balancer's health checks): one
// request per connection, answered by a handler and closed.
//
// It runs on a thread and an io_context of its own, so a slow or hostile
// client of it never holds up a worker. It keeps at most `connections`
// connections; a further one is closed at once. A request must arrive
// whole, its head within `request_bytes`, and be answered within
// `deadline`; a request that does not, or whose head is not well-formed
// (http/request_head.h: "METHOD /target HTTP/1.x", then header fields), is
// closed without an answer.
//
// Constructed and destroyed by one thread; the handler runs on the
// endpoint's thread.
class HttpEndpoint {
 public:
  // Answers a request: its method and the path of its target (the part
  // before any "?").
  using Handler = std::function<HttpResponse(std::string_view method, std::string_view path)>;

  struct Limits {
    std::size_t connections = 8;
    std::chrono::milliseconds deadline{5000};
    std::size_t request_bytes = 8192;
  };

  // Listens on `address`:`port` (0: a port the system picks) and starts the
  // thread. Throws asio::system_error when the address cannot be bound.
  HttpEndpoint(const asio::ip::address& address, std::uint16_t port, Handler handler,
               Limits limits);
  // Stops the thread; connections still open are closed.
  ~HttpEndpoint();
  HttpEndpoint(const HttpEndpoint&) = delete;
  HttpEndpoint& operator=(const HttpEndpoint&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  asio::awaitable<void> Accept();
  // Serves one connection within the deadline, then closes it.
  asio::awaitable<void> Serve(asio::ip::tcp::socket socket);
  // Reads one request and writes its answer; returns early, having sent
  // nothing, on a failed read or a request that is not well-formed.
  asio::awaitable<void> Exchange(asio::ip::tcp::socket& socket);

  asio::io_context context_{1};
  asio::ip::tcp::acceptor acceptor_;
  const Handler handler_;
  const Limits limits_;
  std::uint16_t port_ = 0;
  std::size_t open_ = 0;  // used only on the endpoint's thread
  std::thread thread_;
};

}  // namespace keldane
