#include "net/metrics_endpoint.h"

#include <asio/ip/address.hpp>
#include <cstdint>
#include <string>

#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/exposition.h"
#include "metrics/health.h"

namespace keldane {
namespace {

constexpr std::int32_t kHighestPort = 65535;

HttpResponse Text(int status, std::string body) {
  return HttpResponse{.status = status, .body = std::move(body)};
}

}  // namespace

// Method and path must match exactly: "/metrics/" or a POST falls through to the 404 at the end.
HttpResponse AnswerMonitoring(std::string_view method, std::string_view path) {
  if (method == "GET") {
    if (path == "/metrics") {
      return HttpResponse{.status = 200,
                          .content_type = std::string(kExpositionContentType),
                          .body = CurrentExpositionText()};
    }
    if (path == "/healthz") return Text(200, "ok\n");
    if (path == "/readyz") {
      return Health::Ready() ? Text(200, "ready\n") : Text(503, "not ready\n");
    }
  }
  return Text(404, "not found\n");
}

bool StartMetricsEndpoint(std::unique_ptr<HttpEndpoint>& endpoint) {
  const std::int32_t port = settings::kMetricsPort.Read();
  if (port == 0) return true;
  const std::string address_text = *settings::kMetricsAddress.Read();
  if (port > kHighestPort) {
    Logger::LogError("[Metrics] METRICS_PORT " + std::to_string(port) +
                     " is not a port: it must be 1 to 65535.");
    return false;
  }
  asio::error_code ec;
  const asio::ip::address address = asio::ip::make_address(address_text, ec);
  if (ec) {
    Logger::LogError("[Metrics] METRICS_ADDRESS \"" + address_text + "\" is not an IP address.");
    return false;
  }
  const std::string where =
      (address.is_v6() ? "[" + address_text + "]" : address_text) + ":" + std::to_string(port);
  try {
    endpoint = std::make_unique<HttpEndpoint>(address, static_cast<std::uint16_t>(port),
                                              AnswerMonitoring, HttpEndpoint::Limits{});
  } catch (const asio::system_error& error) {
    Logger::LogError("[Metrics] Cannot listen on " + where + ": " + error.code().message() + ".");
    return false;
  }
  Logger::LogInfo("[Metrics] Serving /metrics, /healthz and /readyz on http://" + where);
  return true;
}

}  // namespace keldane
