/*
 * Reads a server's metrics page over HTTP and polls it until given samples show given values, all
 * of them within one and the same scrape; a failed scrape counts as not there yet.
 */
#include "e2e/metrics_scrape.h"

#include <chrono>
#include <sstream>
#include <thread>

#include "patience.h"
#include "support/http_get.h"

namespace keldane::testing {

std::optional<std::string> Scrape(std::uint16_t port) {
  const std::optional<HttpReply> reply = HttpGet(port, "/metrics");
  if (!reply || reply->status != 200) return std::nullopt;
  return reply->body;
}

std::optional<double> SampleValue(const std::string& scrape, const std::string& sample) {
  std::istringstream lines(scrape);
  for (std::string line; std::getline(lines, line);) {
    // The space must follow directly, so keldane_sessions does not match a line of
    // keldane_sessions_ended_total. The size check keeps the index in range.
    if (line.size() > sample.size() && line.starts_with(sample) && line[sample.size()] == ' ') {
      return std::stod(line.substr(sample.size() + 1));
    }
  }
  return std::nullopt;
}

bool WaitForSamples(std::uint16_t port, const std::map<std::string, double>& expected,
                    std::string* last) {
  const auto deadline = std::chrono::steady_clock::now() + harness::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::optional<std::string> scrape = Scrape(port);
    bool all = scrape.has_value();
    for (const auto& [sample, value] : expected) {
      if (!all) break;
      // A missing sample is nullopt, which equals no number, so even an expected 0 must be
      // present.
      all = SampleValue(*scrape, sample) == value;
    }
    if (all) return true;
    if (last != nullptr && scrape) *last = *scrape;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace keldane::testing
