/*
 * Turns a refused, evicted or failed connection into one warning, filed under the address passed
 * in as its log source. For an eviction, one switch picks both the counter to raise and the
 * wording, so the metric and the log line cannot disagree. Nothing is kept between calls.
 */
#include "net/connection_log.h"

#include "log/logger.h"
#include "metrics/counters.h"

namespace keldane {

void LogRefusedConnection(const std::string& address, std::string_view reason) {
  Logger::LogWarn(LogSource::Address(address),
                  "[Server] Refused a connection from " + address + ": " + std::string(reason));
}

// Each case returns by itself and the switch has no default, so a Reason added later logs and
// counts nothing until it gets a case here.
void LogEvictedConnection(const std::string& address, const ConnectionBudget::Eviction& why) {
  switch (why.reason) {
    case ConnectionBudget::Eviction::Reason::NewerConnection:
      ServerMetrics().connections_evicted.Add();
      Logger::LogWarn(LogSource::Address(address),
                      "[Server] Closed a connection from " + address +
                          " that was waiting to log in, to make room for a newer one.");
      return;
    case ConnectionBudget::Eviction::Reason::FairShare:
      ServerMetrics().sessions_ended_evicted.Add();
      Logger::LogWarn(LogSource::Address(address),
                      "[Server] Closed the longest-idle session of " + address +
                          ", the address with the most sessions, to make room for a login "
                          "from " +
                          why.newcomer + ".");
      return;
  }
}

void LogProxyHeaderFailure(const std::string& proxy, std::string_view problem) {
  Logger::LogWarn(LogSource::Address(proxy),
                  "[Server] Closed a connection from " + proxy +
                      " that must begin with a PROXY header: " + std::string(problem) + ".");
}

}  // namespace keldane
