#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace keldane {

// One HTTP answer: of an HttpEndpoint, of the web port, or a refused
// WebSocket upgrade.
struct HttpResponse {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  // Further header fields, name and value.
  std::vector<std::pair<std::string, std::string>> headers = {};
};

// The answer as it goes on the wire, with "Connection: close": the status
// line, the header fields (Content-Type and Content-Length unless the status
// forbids a body) and the body.
std::string HttpResponseText(const HttpResponse& response);

// The status line's reason phrase of `status` ("OK", "Not Found", ...).
std::string_view HttpReasonPhrase(int status);

}  // namespace keldane
