#include "session_memory.h"

#include <stdexcept>
#include <thread>

namespace keldane::bench {

RssGrowth MeasureSessionMemory(Route route, std::size_t sessions, const CpuList& server_cpus,
                               const std::string& groups, std::size_t threads) {
  using namespace std::chrono_literals;
  TlsServer server(harness::TestCertificates::KeyType::EcP256, server_cpus, groups);
  RssGrowth growth{.count = sessions, .before_kib = server.RssKib()};
  const std::vector<harness::TestClient> clients =
      OpenSessions(server, route, sessions, 0, threads);
  std::this_thread::sleep_for(1s);  // the sessions idle; their first ticks are done
  growth.after_kib = server.RssKib();
  server.CheckRunning();
  if (server.Warnings() > 0) throw std::runtime_error("the server logged a warning or an error");
  return growth;
}

}  // namespace keldane::bench
