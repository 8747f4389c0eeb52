// Attacks by connections that never log in: silent or trickling connections
// held open, connections closed as soon as they are made, and logins with a
// wrong token. Attackers come from 127.0.0.2 and up; the watcher from
// 127.0.0.1.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "attack_scenarios.h"
#include "child_process.h"
#include "loopback.h"
#include "on_threads.h"
#include "process_stats.h"
#include "server_log.h"
#include "stage.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

// The silent connections: 24,000, in two processes of 12,000 (the hard
// descriptor limit here is 20,000 a process), held for 15 s, longer than the
// server's 10 s LOGIN_TIMEOUT.
constexpr int kSilentConnections = 24'000;
constexpr int kSilentProcesses = 2;
constexpr auto kSilentHold = 15s;
// A connection the server closes within this age was refused or evicted;
// older ones reached their login deadline.
constexpr auto kEarlyClose = 5s;
constexpr auto kConnectPatience = 3s;  // one lost SYN is retried after 1 s

// Connect-and-close: 10,000 connections a second aimed at, from two threads
// and eight addresses, for 10 s.
constexpr int kChurnRate = 10'000;
constexpr int kChurnThreads = 2;
constexpr int kChurnHosts = 8;
constexpr auto kChurnTime = 10s;

// Wrong tokens: 50,000 logins, or 15 s, from four threads (one address each).
constexpr int kWrongLogins = 50'000;
constexpr int kWrongThreads = 4;
constexpr auto kWrongTime = 15s;
constexpr auto kWrongPatience = 2s;

constexpr auto kAfter = 5s;

// What one process of silent connections saw. Plain data, sent back from
// the child process.
struct SilentTally {
  int opened = 0;
  int failed = 0;  // connects refused or not made in time
  int closed_early = 0;
  int closed_late = 0;
  int open_at_end = 0;
  double open_seconds = 0;  // to make all its connections
  double late_close_age_p50_s = 0;
};

// Where a process's silent connections come from: 127.0.0.`first` and the
// `count` - 1 addresses after it, in turn.
struct SourceHosts {
  int first;
  int count;
  std::uint8_t Host(int connection) const {
    return static_cast<std::uint8_t>(first + connection % count);
  }
};

// Opens `count` connections as fast as it can, then holds them until
// `until`, noting when the server closes each one; with `trickle`, each
// open connection sends one byte a second (never a line feed).
SilentTally HoldSilentConnections(std::uint16_t port, int count, SourceHosts hosts, bool trickle,
                                  Clock::time_point until) {
  struct Held {
    int fd;
    Clock::time_point opened;
  };
  SilentTally tally;
  std::vector<Held> held;
  std::vector<Clock::duration> late_ages;
  std::vector<pollfd> polled;
  const auto notice_closes = [&] {
    polled.clear();
    for (const Held& connection : held) {
      if (connection.fd >= 0) polled.push_back({connection.fd, POLLIN | POLLRDHUP, 0});
    }
    if (poll(polled.data(), polled.size(), 0) <= 0) return;
    std::size_t next = 0;
    for (Held& connection : held) {
      if (connection.fd < 0) continue;
      if (polled[next++].revents == 0) continue;
      const Clock::duration age = Clock::now() - connection.opened;
      if (age < kEarlyClose) {
        ++tally.closed_early;
      } else {
        ++tally.closed_late;
        late_ages.push_back(age);
      }
      close(connection.fd);
      connection.fd = -1;
    }
  };

  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count && Clock::now() < until; ++i) {
    const int fd = ConnectLoopback(port, hosts.Host(i), kConnectPatience);
    if (fd < 0) {
      ++tally.failed;
    } else {
      held.push_back(Held{fd, Clock::now()});
      ++tally.opened;
    }
    if (i % 500 == 499) notice_closes();
  }
  tally.open_seconds = Seconds(Clock::now() - start);

  Clock::time_point next_byte = Clock::now();
  while (Clock::now() < until) {
    notice_closes();
    if (trickle && Clock::now() >= next_byte) {
      next_byte += 1s;
      for (const Held& connection : held) {
        if (connection.fd >= 0) send(connection.fd, " ", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      }
    }
    std::this_thread::sleep_for(100ms);
  }
  notice_closes();
  for (const Held& connection : held) {
    if (connection.fd < 0) continue;
    ++tally.open_at_end;
    close(connection.fd);
  }
  tally.late_close_age_p50_s = PercentileMs(late_ages, 0.5) / 1000;
  return tally;
}

// Scenario 1 and its variants: kSilentConnections from `addresses`
// addresses starting at 127.0.0.2, spread over kSilentProcesses.
ScenarioReport SilentAttack(const Scenario& scenario, int addresses, bool trickle,
                            bool web = false) {
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {}, web);
  stage.Settle();

  const Clock::time_point until = Clock::now() + kSilentHold;
  const int per_process = kSilentConnections / kSilentProcesses;
  const int addresses_per_process = std::max(1, addresses / kSilentProcesses);
  const std::uint16_t port = stage.AttackPort();
  const auto tallies = RunInChildren<SilentTally>(
      kSilentProcesses,
      [&](int index) {
        // With fewer addresses than processes, every process uses them all.
        const SourceHosts hosts =
            addresses < kSilentProcesses
                ? SourceHosts{2, addresses}
                : SourceHosts{2 + index * addresses_per_process, addresses_per_process};
        return HoldSilentConnections(port, per_process, hosts, trickle, until);
      },
      until + 10s);
  stage.CloseWindow("during");
  stage.Hold(kAfter, "after");

  SilentTally total;
  int processes_done = 0;
  for (const std::optional<SilentTally>& tally : tallies) {
    if (!tally) continue;
    ++processes_done;
    total.opened += tally->opened;
    total.failed += tally->failed;
    total.closed_early += tally->closed_early;
    total.closed_late += tally->closed_late;
    total.open_at_end += tally->open_at_end;
    total.open_seconds = std::max(total.open_seconds, tally->open_seconds);
    total.late_close_age_p50_s = std::max(total.late_close_age_p50_s, tally->late_close_age_p50_s);
  }
  ServerProcess& server = stage.Server();
  report.Add("attacker processes that reported", processes_done);
  report.Add("connections opened", total.opened);
  report.Add("connects failed (refused or not made in 3 s)", total.failed);
  report.Add("seconds to open them", total.open_seconds, "s");
  report.Add("closed by the server within 5 s of opening", total.closed_early);
  report.Add("closed by the server later", total.closed_late);
  report.Add("age of those at close, p50 (of the slower process)", total.late_close_age_p50_s, "s");
  report.Add("still open when the attack ended", total.open_at_end);
  report.Add("log: refusals written", static_cast<double>(server.Tally(kRefusedConnection).lines));
  report.Add("log: evictions written", static_cast<double>(server.Tally(kEvictedConnection).lines));
  stage.AddLogFigures();
  return report;
}

}  // namespace

ScenarioReport SilentConnections(const Scenario& scenario) {
  return SilentAttack(scenario, 2, false);
}

ScenarioReport TricklingConnections(const Scenario& scenario) {
  return SilentAttack(scenario, 2, true);
}

ScenarioReport SilentConnectionsFromManyAddresses(const Scenario& scenario) {
  return SilentAttack(scenario, 100, false);
}

ScenarioReport SilentWebConnections(const Scenario& scenario) {
  return SilentAttack(scenario, 2, false, true);
}

ScenarioReport ConnectAndClose(const Scenario& scenario) {
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {});
  stage.Settle();

  std::atomic<int> made = 0;
  std::atomic<int> failed = 0;
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + kChurnTime;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(kChurnThreads) / kChurnRate));
  OnThreads(kChurnThreads, [&](std::size_t thread) {
    for (int i = 0;; ++i) {
      const Clock::time_point due = start + i * period;
      if (due >= until || Clock::now() >= until) break;
      std::this_thread::sleep_until(due);
      const auto host = static_cast<std::uint8_t>(2 + (i * kChurnThreads + thread) % kChurnHosts);
      const int fd = ConnectLoopback(stage.Port(), host, 1s);
      if (fd < 0) {
        ++failed;
      } else {
        close(fd);
        ++made;
      }
    }
  });
  const double seconds = Seconds(Clock::now() - start);
  stage.CloseWindow("during");
  stage.Hold(kAfter, "after");

  report.Add("connections made and closed", made);
  report.Add("connects failed (refused or not made in 1 s)", failed);
  report.Add("connections a second", made / seconds, "1/s");
  stage.AddLogFigures();
  return report;
}

ScenarioReport WrongTokens(const Scenario& scenario) {
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {});
  stage.Settle();

  const std::string frame = LoginFrame(kTestUser, kWrongToken);
  std::atomic<int> next = 0;
  std::atomic<int> refused = 0;
  std::atomic<int> other = 0;  // not connected, accepted, or left unanswered
  const Clock::time_point start = Clock::now();
  const Clock::time_point until = start + kWrongTime;
  OnThreads(kWrongThreads, [&](std::size_t thread) {
    while (next++ < kWrongLogins && Clock::now() < until) {
      std::optional<TestClient> client =
          TestClient::TryConnect(stage.Port(), static_cast<std::uint8_t>(2 + thread), 1s);
      const Clock::time_point deadline = Clock::now() + kWrongPatience;
      const bool closed = client && client->Send(frame, deadline) &&
                          !client->WaitFor(PacketType::AuthResponse, deadline) &&
                          Clock::now() < deadline;
      ++(closed ? refused : other);
    }
  });
  const double seconds = Seconds(Clock::now() - start);
  stage.CloseWindow("during");
  // The last second's suppression reports come out about a second later.
  stage.Hold(kAfter, "after");

  ServerProcess& server = stage.Server();
  report.Add("logins refused (closed without an answer)", refused);
  report.Add("other outcomes (not connected or not closed in 2 s)", other);
  report.Add("logins a second", (refused + other) / seconds, "1/s");
  report.Add("log: Invalid credentials lines written",
             static_cast<double>(server.Tally(kInvalidCredentials).lines));
  stage.AddLogFigures();
  return report;
}

}  // namespace keldane::bench
