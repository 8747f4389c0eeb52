#include "handshake_rate.h"

#include <optional>
#include <vector>

#include "child_process.h"
#include "process_stats.h"

namespace keldane::bench {
namespace {

// A bound on the handshakes of one client in one measurement, far above
// what a second of one core makes.
constexpr std::uint64_t kMostPerClient = 1'000'000;

// What one client process sends back.
struct ClientCount {
  std::uint64_t completed = 0;
  std::uint64_t failed = 0;
  char group[16] = {};
};

ClientCount RunClient(const TlsServer& server, Route route, std::uint8_t source_host,
                      Clock::time_point end) {
  using namespace std::chrono_literals;
  const std::optional<harness::TlsClientContext> tls = server.ClientContext(route);
  ClientCount count;
  for (std::uint64_t i = 0; i < kMostPerClient && Clock::now() < end; ++i) {
    std::optional<harness::TestClient> client = server.TryConnect(source_host, tls);
    if (!client) {
      ++count.failed;
      continue;
    }
    if (count.group[0] == '\0') client->Tls()->Group().copy(count.group, sizeof count.group - 1);
    client->ShutdownSend();
    (client->WaitForClose(5s) ? count.completed : count.failed)++;
  }
  return count;
}

}  // namespace

HandshakeRate& HandshakeRate::operator+=(const HandshakeRate& other) {
  completed += other.completed;
  failed += other.failed;
  wall_seconds += other.wall_seconds;
  server_cpu_seconds += other.server_cpu_seconds;
  if (group.empty()) group = other.group;
  return *this;
}

HandshakeRate MeasureHandshakes(const TlsServer& server, Route route, int clients,
                                std::chrono::milliseconds duration) {
  const double cpu_before = CpuSecondsExact(server.Pid());
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + duration;
  const std::vector<std::optional<ClientCount>> counts = harness::RunInChildren<ClientCount>(
      clients,
      [&](int index) {
        return RunClient(server, route, static_cast<std::uint8_t>(1 + index % 254), end);
      },
      end + harness::kPatience);
  HandshakeRate rate;
  rate.wall_seconds = Seconds(Clock::now() - start);
  rate.server_cpu_seconds = CpuSecondsExact(server.Pid()) - cpu_before;
  for (const std::optional<ClientCount>& count : counts) {
    if (!count) {
      ++rate.failed;  // a client process that failed
      continue;
    }
    rate.completed += count->completed;
    rate.failed += count->failed;
    if (rate.group.empty()) rate.group = count->group;
  }
  return rate;
}

}  // namespace keldane::bench
