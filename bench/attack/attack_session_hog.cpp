// One address that takes every session it can and holds them, while the
// watcher, from another address, keeps logging in: with the default cap the
// address stops at MAX_SESSIONS_PER_ADDRESS; without it, it fills the budget
// and each of the watcher's logins takes the place of its longest-idle
// session.

#include <poll.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "attack_scenarios.h"
#include "child_process.h"
#include "process_stats.h"
#include "server_log.h"
#include "stage.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

// 127.0.0.81, as in the attack that was reported: two processes of 10,000
// logins each (a process may hold 20,000 descriptors here), then the
// sessions held, with a login tried every 50 ms, until 30 s have passed.
constexpr std::uint8_t kHog = 81;
constexpr int kHogProcesses = 2;
constexpr int kLoginsPerProcess = 10'000;
constexpr auto kHogTime = 30s;
constexpr auto kLoginPatience = 3s;
constexpr auto kRetryPause = 50ms;
constexpr auto kAfter = 5s;

// What one process of the hogging address saw. Plain data, sent back from
// the child process.
struct HogTally {
  int logged_in = 0;
  int refused = 0;  // connects refused, or logins closed or not answered
  int closed_while_held = 0;
  double login_seconds = 0;
};

// Logs in `count` sessions from 127.0.0.`host`, one after the other, then
// holds them until `until`, counting those the server closes, and keeps
// trying one more login every kRetryPause, to take any place that comes free.
HogTally HoldSessions(std::uint16_t port, std::uint8_t host, int count, Clock::time_point until) {
  HogTally tally;
  std::vector<TestClient> sessions;
  const auto try_login = [&] {
    std::optional<TestClient> session =
        ConnectAndLogin(port, host, std::min(until, Clock::now() + kLoginPatience));
    if (session) {
      sessions.push_back(std::move(*session));
      ++tally.logged_in;
    } else {
      ++tally.refused;
    }
  };
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count && Clock::now() < until; ++i) try_login();
  tally.login_seconds = Seconds(Clock::now() - start);

  std::vector<pollfd> polled;
  while (Clock::now() < until) {
    polled.clear();
    for (const TestClient& session : sessions) {
      if (session.Open()) polled.push_back({session.Fd(), POLLRDHUP, 0});
    }
    if (poll(polled.data(), polled.size(), static_cast<int>(kRetryPause.count())) > 0) {
      for (const pollfd& entry : polled) {
        if (entry.revents == 0) continue;
        ++tally.closed_while_held;
        for (TestClient& session : sessions) {
          if (session.Fd() == entry.fd) session.Abort();
        }
      }
    }
    if (Clock::now() < until) try_login();
  }
  return tally;
}

ScenarioReport SessionHog(const Scenario& scenario, const Environment& settings) {
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, settings);
  stage.Settle();

  const Clock::time_point until = Clock::now() + kHogTime;
  const std::uint16_t port = stage.Port();
  const auto tallies = RunInChildren<HogTally>(
      kHogProcesses, [&](int) { return HoldSessions(port, kHog, kLoginsPerProcess, until); },
      until + 30s);
  stage.CloseWindow("during");
  stage.Hold(kAfter, "after");

  HogTally total;
  int processes_done = 0;
  for (const std::optional<HogTally>& tally : tallies) {
    if (!tally) continue;
    ++processes_done;
    total.logged_in += tally->logged_in;
    total.refused += tally->refused;
    total.closed_while_held += tally->closed_while_held;
    total.login_seconds = std::max(total.login_seconds, tally->login_seconds);
  }
  ServerProcess& server = stage.Server();
  report.Add("attacker processes that reported", processes_done);
  report.Add("attacker sessions logged in", total.logged_in);
  report.Add("attacker logins that failed", total.refused);
  report.Add("seconds to try them", total.login_seconds, "s");
  report.Add("attacker sessions the server closed while held", total.closed_while_held);
  report.Add("log: sessions evicted for a fair share",
             static_cast<double>(server.Tally(kFairShareEvicted).lines));
  report.Add("log: connections refused (budget or pending)",
             static_cast<double>(server.Tally(kRefusedConnection).lines));
  report.Add("log: client errors (past MAX_SESSIONS_PER_ADDRESS among them)",
             static_cast<double>(server.Tally(kClientError).lines));
  stage.AddLogFigures();
  return report;
}

}  // namespace

ScenarioReport SessionHogCapped(const Scenario& scenario) { return SessionHog(scenario, {}); }

ScenarioReport SessionHogUncapped(const Scenario& scenario) {
  return SessionHog(scenario, {{"MAX_SESSIONS_PER_ADDRESS", "0"}});
}

}  // namespace keldane::bench
