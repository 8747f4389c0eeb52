#include "net/web_front.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "net/http_endpoint.h"
#include "page/page_files.h"
#include "text/comma_list.h"
#include "websocket/handshake.h"

namespace keldane {
namespace {

constexpr const char* kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// Whether `origin` (lower case) is "scheme://host[:port]".
bool IsOrigin(std::string_view origin) {
  std::string_view rest;
  if (origin.starts_with("http://")) {
    rest = origin.substr(7);
  } else if (origin.starts_with("https://")) {
    rest = origin.substr(8);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  return std::all_of(rest.begin(), rest.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']';
  });
}

bool OriginAllowed(const RequestHead& head, const WebSettings& settings) {
  const std::optional<std::string_view> origin = head.Header("Origin");
  // No browser opens a WebSocket without saying whose page asks; a client
  // that is no browser can claim any origin anyway.
  if (!origin) return true;
  if (head.HeaderCount("Origin") != 1) return false;
  const std::string asked = Lower(*origin);
  if (settings.origins.empty()) {
    const std::optional<std::string_view> host = head.Header("Host");
    return host && asked == (settings.secure ? "https://" : "http://") + Lower(*host);
  }
  return std::find(settings.origins.begin(), settings.origins.end(), asked) !=
         settings.origins.end();
}

std::string Short(int status, std::string_view body,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  HttpResponse response;
  response.status = status;
  response.body = std::string(body) + "\n";
  response.headers = std::move(headers);
  return HttpResponseText(response);
}

std::string PageAnswer(const RequestHead& head, const PageFile& file) {
  HttpResponse response;
  response.content_type = std::string(ContentTypeOf(file.name));
  response.headers = {{"ETag", std::string(file.etag)},
                      {"Cache-Control", "no-cache"},
                      {"Content-Security-Policy", kContentSecurityPolicy},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Referrer-Policy", "no-referrer"}};
  if (head.Header("If-None-Match") == file.etag) {
    response.status = 304;
  } else {
    response.body = std::string(file.body);
  }
  return HttpResponseText(response);
}

}  // namespace

std::vector<std::string> ParseOrigins(std::string_view text) {
  std::vector<std::string> origins;
  for (const std::string_view item : CommaListItems(text)) {
    const std::string origin = Lower(item);
    if (!IsOrigin(origin)) {
      throw std::invalid_argument("\"" + origin +
                                  "\" is not an origin such as https://play.example.org");
    }
    origins.push_back(origin);
  }
  return origins;
}

WebAnswer AnswerWebRequest(const RequestHead& head, const WebSettings& settings) {
  if (!head.Complete()) return {false, Short(400, "Bad request.")};
  if (head.Method() != "GET") return {false, Short(405, "Only GET.", {{"Allow", "GET"}})};
  if (head.Path() == "/ws") {
    if (!OriginAllowed(head, settings)) {
      return {false, Short(403, "This page's origin may not open a session here.")};
    }
    websocket::UpgradeAnswer upgrade = websocket::AnswerUpgrade(head);
    return {upgrade.Accepted(), std::move(upgrade.response)};
  }
  const PageFile* file = FindPageFile(head.Path());
  if (file == nullptr) return {false, Short(404, "Not found.")};
  return {false, PageAnswer(head, *file)};
}

}  // namespace keldane
