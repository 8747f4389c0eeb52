/*
 * Drives an HttpEndpoint over loopback TCP and checks what a client sees: the exact reply, a close
 * with no bytes, or a failure to start. Start binds port 0, so the kernel picks a free port that
 * the tests read back through Port(). Whole requests go through HttpExchange or HttpGet, while
 * RawConnection holds a plain socket open for tests that send half a request or nothing.
 */
#include "net/http_endpoint.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <stdexcept>
#include <string>

#include "support/http_get.h"

namespace keldane {
namespace {

using namespace std::chrono_literals;
using testing::HttpExchange;
using testing::HttpGet;

// Waits on events only; this bounds each wait, and is far above any of them.
constexpr auto kPatience = 20s;

// Answers every request with its method and path.
HttpResponse Echo(std::string_view method, std::string_view path) {
  return HttpResponse{.status = 200, .body = std::string(method) + " " + std::string(path)};
}

// The result is built straight in the caller's variable, so HttpEndpoint need not be copyable or
// movable.
HttpEndpoint Start(HttpEndpoint::Limits limits = {}, HttpEndpoint::Handler handler = Echo) {
  return HttpEndpoint(asio::ip::address_v4::loopback(), 0, std::move(handler), limits);
}

// A connection to the endpoint that sends nothing until told.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Success means that the kernel finished the handshake, which can be before the endpoint
    // accepts the connection.
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect");
    }
  }
  ~RawConnection() { close(fd_); }

  // MSG_NOSIGNAL makes a send to a closed peer return an error; without it SIGPIPE would end the
  // whole test program.
  void Send(std::string_view bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

  // True when the endpoint closes the connection within `timeout`, having
  // sent nothing.
  bool ClosedSilently(std::chrono::milliseconds timeout) {
    // Splits the timeout into seconds and leftover microseconds: 1500 ms gives 1 and 500000.
    timeval wait{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
                 .tv_usec = static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char byte;
    // Zero is an orderly close. A reset counts too, as Linux sends one when a socket is closed
    // with input still unread. A timeout fails with EAGAIN instead and gives false.
    return recv(fd_, &byte, 1, 0) == 0 || errno == ECONNRESET;
  }

 private:
  int fd_;
};

TEST(HttpEndpoint, AnswersARequestAndCloses) {
  const HttpEndpoint endpoint = Start();
  const std::optional<std::string> text =
      HttpExchange(endpoint.Port(), "GET /metrics?x=1 HTTP/1.1\r\nHost: a\r\n\r\n", kPatience);
  ASSERT_TRUE(text);
  // The query is cut off before the handler sees the path, so the body is "GET /metrics", 3 + 1 +
  // 8 = 12 bytes.
  EXPECT_EQ(*text,
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 12\r\n"
            "Connection: close\r\n"
            "\r\n"
            "GET /metrics");
}

TEST(HttpEndpoint, GivesTheHandlersStatusAndContentType) {
  const HttpEndpoint endpoint = Start({}, [](std::string_view, std::string_view) {
    return HttpResponse{.status = 503, .content_type = "text/x-test", .body = "no"};
  });
  const auto reply = HttpGet(endpoint.Port(), "/readyz");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 503);
  EXPECT_EQ(reply->headers.at("content-type"), "text/x-test");
  EXPECT_EQ(reply->body, "no");
}

// A request it cannot read is closed with no answer at all.
TEST(HttpEndpoint, ClosesABadRequestWithoutAnswering) {
  const HttpEndpoint endpoint = Start({.request_bytes = 1024});
  const std::string cases[] = {
      "GET / HTTP/2.0\r\n\r\n",
      "get / HTTP/1.1\r\n\r\n",
      "GET metrics HTTP/1.1\r\n\r\n",
      "GET /metrics\r\n\r\n",
      " / HTTP/1.1\r\n\r\n",
      "\r\n\r\n",
      "GET /" + std::string(2000, 'a') + " HTTP/1.1\r\n\r\n",  // a head over the limit
  };
  for (const std::string& request : cases) {
    // An empty string is a close without a byte; an empty optional would not equal "" and fails
    // here.
    EXPECT_EQ(HttpExchange(endpoint.Port(), request, kPatience), "") << request;
  }
}

TEST(HttpEndpoint, ClosesASlowRequestAtTheDeadline) {
  const HttpEndpoint endpoint = Start({.deadline = 200ms});
  RawConnection slow(endpoint.Port());
  // The blank line that ends the head is never sent, so the deadline has to end the wait.
  slow.Send("GET /metrics HTTP/1.1\r\n");
  EXPECT_TRUE(slow.ClosedSilently(kPatience));
}

TEST(HttpEndpoint, ClosesAConnectionPastTheBoundAtOnce) {
  // Connections that send nothing stay until a deadline far beyond the test.
  const HttpEndpoint endpoint = Start({.connections = 2, .deadline = 10min});
  // Held by pointer so that it can be closed mid-test while `second` keeps its place.
  auto first = std::make_unique<RawConnection>(endpoint.Port());
  RawConnection second(endpoint.Port());
  RawConnection third(endpoint.Port());
  EXPECT_TRUE(third.ClosedSilently(kPatience));

  // Once one goes, there is room again.
  first.reset();
  std::optional<testing::HttpReply> reply;
  // The endpoint learns of the close in its own time, so early tries may still be turned away. The
  // pauses add up to 10 s at most.
  for (int attempt = 0; attempt < 200 && !reply; ++attempt) {
    reply = HttpGet(endpoint.Port(), "/again", kPatience);
    if (!reply) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "GET /again");
}

TEST(HttpEndpoint, ClosesWithoutAnswerWhenTheHandlerFails) {
  const HttpEndpoint endpoint = Start({}, [](std::string_view, std::string_view) -> HttpResponse {
    throw std::runtime_error("no answer");
  });
  EXPECT_EQ(HttpExchange(endpoint.Port(), "GET / HTTP/1.1\r\n\r\n", kPatience), "");
}

TEST(HttpEndpoint, ThrowsWhenThePortIsTaken) {
  const HttpEndpoint endpoint = Start();
  EXPECT_THROW(HttpEndpoint(asio::ip::address_v4::loopback(), endpoint.Port(), Echo, {}),
               asio::system_error);
}

}  // namespace
}  // namespace keldane
