#pragma once

#include <memory>

#include "net/http_endpoint.h"

namespace keldane {

// The answer to a request of the metrics endpoint: GET /metrics, the
// Prometheus text; GET /healthz, 200 while the process serves; GET /readyz,
// 200 while it accepts connections and 503 while it does not (before the
// listener is up, and while it drains); anything else, 404.
HttpResponse AnswerMonitoring(std::string_view method, std::string_view path);

// Starts the metrics endpoint on METRICS_ADDRESS:METRICS_PORT, with one
// INFO line saying where, when METRICS_PORT is set; leaves `endpoint` empty
// when it is not. Returns false, after one ERROR line, when the settings are
// unusable or the address cannot be bound.
bool StartMetricsEndpoint(std::unique_ptr<HttpEndpoint>& endpoint);

}  // namespace keldane
