#include "snapshot_cost.h"

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_stats.h"
#include "tls_server.h"

namespace keldane::bench {
namespace {

// One request on every client, then one answer read from each.
void Round(std::vector<harness::TestClient>& clients, const std::string& request) {
  const harness::Clock::time_point deadline = harness::Clock::now() + harness::kPatience;
  for (harness::TestClient& client : clients) {
    if (!client.Send(request, deadline)) throw std::runtime_error("a request could not be sent");
  }
  for (harness::TestClient& client : clients) {
    if (!client.ReadLine(harness::kPatience)) throw std::runtime_error("a request went unanswered");
  }
}

}  // namespace

SnapshotCost MeasureSnapshotCost(std::size_t sessions, int rounds, std::chrono::seconds idle,
                                 const CpuList& server_cpus, const std::string& groups,
                                 std::size_t threads) {
  using namespace std::chrono_literals;
  TlsServer server(harness::TestCertificates::KeyType::EcP256, server_cpus, groups);
  std::vector<harness::TestClient> plain =
      OpenSessions(server, Route::kPlain, sessions, 0, threads);
  std::vector<harness::TestClient> tls =
      OpenSessions(server, Route::kTls13, sessions, sessions, threads);
  std::this_thread::sleep_for(1s);  // the sessions' first ticks settle

  const double idle_start = CpuSecondsExact(server.Pid());
  const Clock::time_point start = Clock::now();
  std::this_thread::sleep_for(idle);
  const double idle_rate =
      (CpuSecondsExact(server.Pid()) - idle_start) / Seconds(Clock::now() - start);
  SnapshotCost cost{.idle_rate = idle_rate,
                    .plain = RoundCost(server.Pid(), idle_rate),
                    .tls = RoundCost(server.Pid(), idle_rate)};
  const std::string request = harness::SnapshotRequestFrame();
  for (int round = 0; round < rounds; ++round) {
    cost.plain.Measure(plain.size(), [&] { Round(plain, request); });
    cost.tls.Measure(tls.size(), [&] { Round(tls, request); });
  }
  server.CheckRunning();
  if (server.Warnings() > 0) throw std::runtime_error("the server logged a warning or an error");
  return cost;
}

}  // namespace keldane::bench
