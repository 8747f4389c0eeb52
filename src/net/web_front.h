#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/request_head.h"

namespace keldane {

// How a web port judges the requests it gets.
struct WebSettings {
  // The origins whose pages may open a session (WEB_ORIGINS), lower case,
  // as "https://play.example.org" or "http://localhost:8080"; empty: only
  // the request's own host, with the port's scheme.
  std::vector<std::string> origins;
  // The port speaks TLS: its own origin is https.
  bool secure = false;
};

// The origins of a WEB_ORIGINS text: comma-separated, blanks around items
// allowed, each "http://host" or "https://host" with an optional ":port" and
// nothing after it. Throws std::invalid_argument, naming the item, for
// anything else.
std::vector<std::string> ParseOrigins(std::string_view text);

// What a web port does with one request head.
struct WebAnswer {
  // The WebSocket upgrade was accepted: after `response`, the connection
  // carries a session. Otherwise the connection closes after `response`.
  bool upgrade = false;
  std::string response;
};

// Answers a head that is complete, invalid or too large:
// - GET /ws with a WebSocket upgrade: 101, when its Origin (if it sends one)
//   is allowed by `settings`; 403 when it is not; 400 or 426 when the
//   upgrade is malformed;
// - GET / and GET /<file>: the page's file, with a strict
//   Content-Security-Policy, nosniff, no referrer, and an ETag that a
//   matching If-None-Match turns into 304; 404 for any other path;
// - any other method: 405; a head that is invalid or too large: 400.
// Bodies are short fixed texts; none quotes the request.
WebAnswer AnswerWebRequest(const RequestHead& head, const WebSettings& settings);

}  // namespace keldane
