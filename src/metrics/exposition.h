#pragma once

#include <string>
#include <string_view>

#include "metrics/counters.h"
#include "metrics/process_stats.h"

namespace keldane {

// The Content-Type of ExpositionText: the Prometheus text format, 0.0.4.
inline constexpr std::string_view kExpositionContentType =
    "text/plain; version=0.0.4; charset=utf-8";

// What a scrape reads besides the counters.
struct ExpositionInputs {
  bool draining = false;
  std::string_view version;
  ProcessStats process;
};

// The metrics in the Prometheus text exposition format 0.0.4: for each
// metric a HELP and a TYPE line, then its samples, one a line. A process
// figure that `inputs` lacks is left out.
std::string ExpositionText(const ServerCounters& counters, const ExpositionInputs& inputs);

// The text for this process now: its counters, health and process figures.
std::string CurrentExpositionText();

}  // namespace keldane
