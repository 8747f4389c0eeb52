/*
 * A small blocking HTTP client for tests that talks to a server on the loopback address. HttpGet
 * builds a request, HttpExchange sends it and collects bytes until the server closes the
 * connection, and ParseHttpReply splits the text into status, headers and body. A failed
 * connection, a timeout or a malformed reply comes back as an empty optional.
 */
#include "support/http_get.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>

namespace keldane::testing {

std::optional<std::string> HttpExchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return std::nullopt;
  }
  std::string_view rest = request;
  while (!rest.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error instead of a SIGPIPE that would end the test process.
    const ssize_t sent = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent <= 0) break;  // the server may close before taking it all
    rest.remove_prefix(static_cast<std::size_t>(sent));
  }
  // One deadline covers the whole reply: the time left is worked out anew on each pass, so a
  // server that trickles bytes cannot extend the wait.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string received;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd readable{fd, POLLIN, 0};
    // The time left is tested first because poll treats a negative timeout as waiting forever. On
    // a timeout the bytes received so far are discarded.
    if (left.count() <= 0 || poll(&readable, 1, static_cast<int>(left.count())) <= 0) {
      close(fd);
      return std::nullopt;
    }
    char chunk[4096];
    const ssize_t count = recv(fd, chunk, sizeof chunk, 0);
    if (count <= 0) break;  // closed (or reset) by the server
    received.append(chunk, static_cast<std::size_t>(count));
  }
  close(fd);
  return received;
}

std::optional<HttpReply> ParseHttpReply(std::string_view text) {
  const std::size_t head_end = text.find("\r\n\r\n");
  if (!text.starts_with("HTTP/1.1 ") || head_end == std::string_view::npos) return std::nullopt;
  HttpReply reply;
  std::string_view head = text.substr(0, head_end);
  reply.body = std::string(text.substr(head_end + 4));
  std::size_t line_end = head.find("\r\n");
  const std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 " is nine characters long, so the three-digit code starts at index 9.
  reply.status = std::stoi(std::string(status_line.substr(9, 3)));
  // Each pass drops the previous line with its CRLF and reads the next one. A head with only a
  // status line skips the loop and leaves the headers empty.
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, colon));
    // Names are stored in lower case, so lookups must use lower case too. The cast to unsigned
    // char is needed because tolower is undefined for negative char values.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view value = line.substr(colon + 1);
    while (value.starts_with(' ')) value.remove_prefix(1);
    // If a name is repeated, the last value wins.
    reply.headers[name] = std::string(value);
  }
  return reply;
}

std::optional<HttpReply> HttpGet(std::uint16_t port, std::string_view path,
                                 std::chrono::milliseconds timeout) {
  // "Connection: close" is essential: HttpExchange takes the server's close as the end of the
  // reply, and a connection kept open would run into the timeout.
  const std::optional<std::string> text = HttpExchange(
      port,
      "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
      timeout);
  if (!text) return std::nullopt;
  return ParseHttpReply(*text);
}

}  // namespace keldane::testing
