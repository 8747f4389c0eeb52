// Attacks by logged-in sessions: floods of requests, unknown switch ids, a
// log that is read slowly, clients that never read, hostile long lines. The
// attackers' sessions come from 127.0.0.2; the watcher from 127.0.0.1. An
// attacker's connections end with a reset, which drops what is still queued
// on the attacker's side; what the server's own receive queue holds, it
// still reads (the backlog figures say how much that is).

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "attack_scenarios.h"
#include "flood.h"
#include "hostile_line.h"
#include "process_stats.h"
#include "protocol/records.h"
#include "server_log.h"
#include "stage.h"
#include "tcp_queues.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;
using namespace harness;

constexpr std::uint8_t kAttacker = 2;
constexpr const char* kAttackerAddress = "127.0.0.2";
// The server's default REQUEST_RATE, in lines a second.
constexpr double kRequestRate = 200;
constexpr auto kFloodTime = 10s;
constexpr auto kAfter = 5s;
constexpr auto kLoginPatience = 5s;

// Logs in `count` sessions from 127.0.0.`host`, one after the other; throws
// when one is not answered in time.
std::vector<TestClient> AttackerSessions(std::uint16_t port, int count,
                                         std::uint8_t host = kAttacker, bool websocket = false) {
  std::vector<TestClient> sessions;
  for (int i = 0; i < count; ++i) {
    std::optional<TestClient> session =
        ConnectAndLogin(port, host, Clock::now() + kLoginPatience, websocket);
    if (!session) throw std::runtime_error("an attacker's login was not answered");
    sessions.push_back(std::move(*session));
  }
  return sessions;
}

// A flood from logged-in sessions and how it went.
struct SessionFlood {
  std::vector<FloodResult> results;
  Clock::time_point start;
  double seconds = 0;
  // The connections' queues just before the attackers reset them.
  TcpQueues at_end;

  std::uint64_t BytesSent() const {
    std::uint64_t bytes = 0;
    for (const FloodResult& result : results) bytes += result.bytes_sent;
    return bytes;
  }
  std::uint64_t LinesReceived() const {
    std::uint64_t lines = 0;
    for (const FloodResult& result : results) lines += result.lines_received;
    return lines;
  }
};

// Logs in `sessions` attackers, has each send `block` over and over for
// `time` (or until the server has cut them all), closes the "during" window
// and resets the attackers. `meanwhile`, when given, runs on this thread
// every quarter of a second while the flood lasts.
SessionFlood FloodFromSessions(Stage& stage, int sessions, std::string_view block,
                               bool read_replies, Clock::duration time,
                               const std::function<void()>& meanwhile = {}) {
  std::vector<TestClient> attackers =
      AttackerSessions(stage.AttackPort(), sessions, kAttacker, stage.Web());
  SessionFlood flood;
  flood.start = Clock::now();
  const FloodPlan plan{block, true, read_replies, flood.start + time};
  std::atomic<bool> done = false;
  std::thread flooder([&] {
    flood.results = Flood(attackers, plan);
    done = true;
  });
  while (meanwhile && !done) {
    meanwhile();
    std::this_thread::sleep_for(250ms);
  }
  flooder.join();
  flood.seconds = Seconds(Clock::now() - flood.start);
  stage.CloseWindow("during");
  flood.at_end = ReadTcpQueues(stage.AttackPort(), kAttackerAddress);
  for (TestClient& attacker : attackers) attacker.Abort();
  return flood;
}

// What the server had read of a flood of `frame`, and what it had yet to
// read when the attackers left: a reset drops what is still on the
// attacker's side, but the server reads its own receive queue to the end.
void AddBacklogFigures(ScenarioReport& report, const SessionFlood& flood,
                       const std::string& frame) {
  const TcpQueues& queues = flood.at_end;
  const std::uint64_t unread = queues.server_receive_total + queues.client_send_total;
  const double frame_size = static_cast<double>(frame.size());
  report.Add("lines the server read a second (per session)",
             static_cast<double>(flood.BytesSent() - std::min(unread, flood.BytesSent())) /
                 frame_size / flood.seconds / static_cast<double>(flood.results.size()),
             "1/s");
  report.Add("lines left in a session's server receive queue at the reset, most",
             static_cast<double>(queues.server_receive_max) / frame_size);
  report.Add("seconds of paced reading they make",
             static_cast<double>(queues.server_receive_max) / frame_size / kRequestRate, "s");
}

// Whether switch -1 reads DIVERGING in a snapshot asked for on `session`.
bool SwitchMinusOneDiverging(TestClient& session, Clock::time_point deadline) {
  if (!session.Send(SnapshotRequestFrame(), deadline)) return false;
  const std::optional<Packet> packet = session.WaitFor(PacketType::StateUpdate, deadline);
  if (!packet) return false;
  const std::optional<ClientGameStateUpdate> snapshot = packet->GetData<ClientGameStateUpdate>();
  return snapshot && std::any_of(snapshot->Switches.begin(), snapshot->Switches.end(),
                                 [](const ClientSwitchState& state) {
                                   return state.Id == -1 && state.IsSwitched;
                                 });
}

}  // namespace

ScenarioReport UnknownSwitchIds(const Scenario& scenario) {
  constexpr int kUnknownIds = 100'000;
  constexpr int kAttackers = 2;
  constexpr auto kPatience = 60s;
  ScenarioReport report(scenario.name, scenario.attack);
  // Paced at the default 200 lines a second, 100,000 requests would take
  // over 8 minutes: the pacing is lifted to show the tables alone; and the
  // changes commit at once, so that none is refused for waiting.
  Stage stage(report,
              {{"REQUEST_RATE", "1000000"}, {"REQUEST_BURST", "1000000"}, {"SWITCH_DELAY", "0"}});
  stage.Settle();

  std::string requests;
  for (int id = 1000; id < 1000 + kUnknownIds; ++id) requests += SetSwitchFrame(id, false);
  requests += SetSwitchFrame(-1, true);
  std::vector<TestClient> attackers = AttackerSessions(stage.Port(), kAttackers);

  const Clock::time_point start = Clock::now();
  const std::vector<FloodResult> sent =
      Flood(attackers, FloodPlan{requests, false, false, start + kPatience});
  const double send_seconds = Seconds(Clock::now() - start);
  // The snapshot asked for after the requests is answered once they have
  // all been read and handled.
  int served = 0;
  for (TestClient& attacker : attackers) {
    const Clock::time_point deadline = start + kPatience;
    served += attacker.Send(SnapshotRequestFrame(), deadline) &&
              attacker.WaitFor(PacketType::StateUpdate, deadline).has_value();
  }
  const double served_seconds = Seconds(Clock::now() - start);
  std::optional<double> diverging_after;
  const Clock::time_point asked = Clock::now();
  while (!diverging_after && Clock::now() < asked + 5s) {
    if (SwitchMinusOneDiverging(attackers.front(), asked + 5s)) {
      diverging_after = Seconds(Clock::now() - asked);
    }
  }
  stage.CloseWindow("during");
  for (TestClient& attacker : attackers) attacker.Abort();
  stage.Hold(15s, "after");

  int complete = 0;
  for (const FloodResult& result : sent) complete += result.bytes_sent == requests.size();
  report.Add("sessions that sent all their requests", complete);
  report.Add("requests per session (unknown ids STRAIGHT, then -1 DIVERGING)", kUnknownIds + 1);
  report.Add("seconds to send them", send_seconds, "s");
  report.Add("sessions whose snapshot after them was answered", served);
  report.Add("seconds until both were answered", served_seconds, "s");
  report.Add("requests handled a second, both sessions", 2.0 * (kUnknownIds + 1) / served_seconds,
             "1/s");
  report.Add("switch -1 seen DIVERGING (1 = yes)", diverging_after.has_value());
  report.Add("seconds from the answer until it was seen", diverging_after.value_or(0), "s");
  stage.AddLogFigures();
  return report;
}

ScenarioReport RequestsWithoutPayload(const Scenario& scenario) {
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {});
  stage.Settle();
  const std::string frame = EncodeFrame(Packet{PacketType::SetSwitch, std::nullopt});
  const SessionFlood flood = FloodFromSessions(stage, 1, Repeated(frame), true, kFloodTime);
  stage.Hold(kAfter, "after");

  report.Add("lines the client got into the connection",
             static_cast<double>(flood.BytesSent() / frame.size()));
  AddBacklogFigures(report, flood, frame);
  report.Add("log: Request Denied lines written",
             static_cast<double>(stage.Server().Tally(kRequestDenied).lines));
  stage.AddLogFigures();
  return report;
}

// Scenario 4: one session sends requests for switch 3 as fast as it can for
// `time`; `settings` for the server.
ScenarioReport SwitchRequests(const Scenario& scenario, const Environment& settings,
                              Clock::duration time) {
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, settings);
  stage.Settle();
  const std::string frame = SetSwitchFrame(3, true);
  const SessionFlood flood = FloodFromSessions(stage, 1, Repeated(frame), true, time);
  stage.Hold(kAfter, "after");

  const ServerFigures& during = report.windows[1].server;
  report.Add("requests the client got into the connection",
             static_cast<double>(flood.BytesSent() / frame.size()));
  AddBacklogFigures(report, flood, frame);
  report.Add("RSS growth during the flood", during.rss_max_mib - during.rss_start_mib, "MiB");
  report.Add("log: Request Denied lines written",
             static_cast<double>(stage.Server().Tally(kRequestDenied).lines));
  stage.AddLogFigures();
  return report;
}

ScenarioReport SwitchFlood(const Scenario& scenario) {
  return SwitchRequests(scenario, {}, kFloodTime);
}

ScenarioReport SwitchBacklog(const Scenario& scenario) {
  return SwitchRequests(scenario, {{"SWITCH_DELAY", "60000"}}, 30s);
}

ScenarioReport SlowLogReader(const Scenario& scenario) {
  constexpr int kSessions = 200;
  constexpr std::size_t kReadRate = 20'000;  // bytes a second
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {});
  stage.Server().LimitReadRate(kReadRate);
  stage.Settle();
  const std::string frame = EncodeFrame(Packet{PacketType::SetSwitch, std::nullopt});
  const SessionFlood flood = FloodFromSessions(stage, kSessions, Repeated(frame), true, kFloodTime);
  stage.Hold(15s, "after");

  // Read the rest at full speed, for the report of the lines dropped.
  stage.Server().LimitReadRate(0);
  stage.Server().WaitForTally(kDroppedLines, 1, 20s);
  report.Add("sessions flooding", kSessions);
  report.Add("log read at", static_cast<double>(kReadRate), "B/s");
  AddBacklogFigures(report, flood, frame);
  stage.AddLogFigures();
  return report;
}

namespace {

// Sessions that ask for snapshots as fast as they can and never read, on
// the game port or, over WebSocket, on a web port.
ScenarioReport DoNotRead(const Scenario& scenario, bool web) {
  constexpr int kSessions = 20;
  constexpr auto kPatience = 45s;  // WRITE_TIMEOUT is 30 s
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {}, web);
  stage.Settle();

  std::vector<std::pair<Clock::time_point, TcpQueues>> samples;
  const std::string request = SnapshotRequestFrame();
  const std::string frame = web ? TestClient::ClientFrame(0x1, request) : request;
  const SessionFlood flood =
      FloodFromSessions(stage, kSessions, Repeated(frame), false, kPatience, [&] {
        samples.emplace_back(Clock::now(), ReadTcpQueues(stage.AttackPort(), kAttackerAddress));
      });
  stage.Hold(kAfter, "after");

  TcpQueues most;
  for (const auto& [time, queues] : samples) {
    most.server_send_max = std::max(most.server_send_max, queues.server_send_max);
    most.client_receive_max = std::max(most.client_receive_max, queues.client_receive_max);
  }
  // The server's queue is taken as full from the first sample at 90 % of the
  // most it ever held.
  std::optional<Clock::time_point> full;
  for (const auto& [time, queues] : samples) {
    if (!full && queues.server_send_max * 10 >= most.server_send_max * 9) full = time;
  }
  std::vector<Clock::duration> cut_after;
  for (const FloodResult& result : flood.results) {
    if (result.closed_at) cut_after.push_back(*result.closed_at - full.value_or(flood.start));
  }
  report.Add("sessions that never read", kSessions);
  report.Add("server's send queue per connection, most (Send-Q)",
             static_cast<double>(most.server_send_max) / 1024, "KiB");
  report.Add("attacker's unread receive queue per connection, most",
             static_cast<double>(most.client_receive_max) / 1024, "KiB");
  report.Add("seconds from the start until the server's queue was full",
             full ? Seconds(*full - flood.start) : -1, "s");
  report.Add("connections cut by the server", static_cast<double>(cut_after.size()));
  report.Add("seconds from full queue to cut, p50", PercentileMs(cut_after, 0.5) / 1000, "s");
  report.Add("seconds from full queue to cut, max", PercentileMs(cut_after, 1) / 1000, "s");
  stage.AddLogFigures();
  return report;
}

}  // namespace

ScenarioReport ClientsThatDoNotRead(const Scenario& scenario) { return DoNotRead(scenario, false); }

ScenarioReport WebClientsThatDoNotRead(const Scenario& scenario) {
  return DoNotRead(scenario, true);
}

ScenarioReport HostileLines(const Scenario& scenario) {
  constexpr int kSessions = 4;
  ScenarioReport report(scenario.name, scenario.attack);
  Stage stage(report, {});
  stage.Settle();
  // The shape of BM_HostileLine/ignored_members: a snapshot request whose
  // 64 KiB are all members the server ignores. Each line read is answered
  // with a snapshot, which counts it.
  const std::string line = HostileLine(R"({"Type":4,)", R"("a":0)", "}") + "\n";
  const SessionFlood flood = FloodFromSessions(stage, kSessions, line, true, kFloodTime);
  stage.Hold(kAfter, "after");

  const ServerFigures& before = report.windows[0].server;
  const ServerFigures& during = report.windows[1].server;
  const double idle_cpu = before.seconds > 0 ? before.cpu_seconds / before.seconds : 0;
  const double lines = static_cast<double>(flood.LinesReceived());
  report.Add("line length", static_cast<double>(line.size()), "B");
  report.Add("lines the server read and answered", lines);
  report.Add("lines a second", lines / flood.seconds, "1/s");
  report.Add("server CPU per line, idle CPU taken off",
             lines > 0 ? 1000 * (during.cpu_seconds - idle_cpu * during.seconds) / lines : 0, "ms");
  stage.AddLogFigures();
  return report;
}

}  // namespace keldane::bench
