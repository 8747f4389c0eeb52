#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace keldane::testing {

// An HTTP response as a test reads it.
struct HttpReply {
  int status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// Sends `request` (the whole text, head and all) to 127.0.0.1:`port` and
// reads until the server closes the connection, at most `timeout`. Returns
// every byte received, or nullopt when the connection could not be made or
// did not close in time.
std::optional<std::string> HttpExchange(std::uint16_t port, std::string_view request,
                                        std::chrono::milliseconds timeout);

// GET `path` from 127.0.0.1:`port`: the parsed reply, or nullopt when there
// was none (no connection, no close in time, or bytes that are not an
// HTTP/1.1 response).
std::optional<HttpReply> HttpGet(std::uint16_t port, std::string_view path,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Parses a whole response: status line, headers, and the body after them.
std::optional<HttpReply> ParseHttpReply(std::string_view text);

}  // namespace keldane::testing
