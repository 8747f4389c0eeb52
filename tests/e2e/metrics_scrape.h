#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace keldane::testing {

// The body of GET /metrics from 127.0.0.1:`port`, or nullopt when there was
// no 200 answer.
std::optional<std::string> Scrape(std::uint16_t port);

// The value of `sample` (its name and labels as written, such as
// `keldane_logins_total{result="accepted"}`) in a scrape, or nullopt.
std::optional<double> SampleValue(const std::string& scrape, const std::string& sample);

// Scrapes until every sample in `expected` has its value, at most the
// patience; true when they all did. On false, `last` holds the last scrape.
bool WaitForSamples(std::uint16_t port, const std::map<std::string, double>& expected,
                    std::string* last = nullptr);

}  // namespace keldane::testing
