#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>

#include "auth/credentials.h"
#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/health.h"
#include "net/address_blocks.h"
#include "net/connection_budget.h"
#include "net/descriptor_limits.h"
#include "net/listener.h"
#include "net/metrics_endpoint.h"
#include "runtime/crash_report.h"
#include "runtime/usable_cpus.h"
#include "runtime/worker_pool.h"
#include "server/accept_loop.h"
#include "server/drain.h"
#include "session/session_limits.h"

namespace keldane {
namespace {

// Descriptors kept free of connections, for whatever else the process opens.
constexpr std::size_t kReservedDescriptors = 32;
// Connections that may be on their way out, evicted but not yet closed by
// their worker, and contenders for a fair share, beyond the budget.
constexpr std::size_t kEvictionSlack = 64;
// Of that slack, the most contenders at once: each logs in within the login
// time-out or gives way, so a few are enough to let a player in.
constexpr std::size_t kContenders = 16;

// The connection budget: as many connections as the descriptor limit leaves
// room for (or MAX_CONNECTIONS, when that is set and lower), with the
// per-address limits from the environment.
BudgetLimits ReadBudgetLimits() {
  const std::size_t limit = RaiseDescriptorLimit();
  const std::size_t used = OpenDescriptors() + kReservedDescriptors + kEvictionSlack;
  std::size_t connections = limit > used + 1 ? limit - used : 1;
  if (const std::int32_t cap = settings::kMaxConnections.Read(); cap > 0) {
    connections = std::min(connections, static_cast<std::size_t>(cap));
  }
  return BudgetLimits{
      .connections = connections,
      .slack = kEvictionSlack,
      .pending_per_address = static_cast<std::size_t>(settings::kMaxPendingPerAddress.Read()),
      .sessions_per_address = static_cast<std::size_t>(settings::kMaxSessionsPerAddress.Read()),
      .contenders = kContenders,
      .ipv4_block = settings::kNetBlockIpv4.Read(),
      .ipv6_block = settings::kNetBlockIpv6.Read()};
}

// WORKERS, or one worker per usable CPU; never more than those.
std::size_t WorkerCount() {
  const std::size_t usable = UsableCpus();
  const std::int32_t wanted = settings::kWorkers.Read();
  return wanted > 0 ? std::min(usable, static_cast<std::size_t>(wanted)) : usable;
}

// The trusted proxies of PROXY_PROTOCOL_FROM, or nullopt, after an ERROR
// line, when the setting is not a list of addresses and CIDR blocks.
std::optional<AddressBlocks> ReadTrustedProxies() {
  const std::optional<std::string> text = settings::kProxyProtocolFrom.Read();
  if (!text) return AddressBlocks();
  try {
    return AddressBlocks::Parse(*text);
  } catch (const std::invalid_argument& error) {
    Logger::LogError(std::string("[Server] Cannot start: PROXY_PROTOCOL_FROM: ") + error.what() +
                     ".");
    return std::nullopt;
  }
}

// The server process: logs the banner, reads PORT, listens on LISTEN_ADDRESS
// (every IPv4 interface by default) and accepts connections, each served by
// its own connection handler on the worker pool, until SIGTERM or SIGINT
// starts its drain. When the drain is over it writes out the log and ends
// the process with status 0. Returns only when start-up fails, with the
// process's exit status.
int RunServer() {
  // A peer or a log reader that goes away must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  // The main thread's own loop: the accept loop and the drain. From here on
  // SIGTERM and SIGINT no longer end the process: they wait for the drain.
  asio::io_context main_loop(1);
  asio::signal_set signals(main_loop, SIGTERM, SIGINT);

  Logger::LogInfo("Keldane Control Server v3.0");
  const std::int32_t port = settings::kPort.Read();
  Logger::LogInfo("PORT: Starting TCP Listener on Port " + std::to_string(port) + "...");

  const std::optional<AddressBlocks> proxies = ReadTrustedProxies();
  if (!proxies) return 1;
  asio::ip::tcp::acceptor acceptor(main_loop);
  std::unique_ptr<HttpEndpoint> metrics;
  if (!StartMetricsEndpoint(metrics)) return 1;
  if (!OpenListener(acceptor, settings::kListenAddress.Read(), port,
                    settings::kReusePort.Read() != 0)) {
    return 1;
  }
  Health::SetAccepting(true);
  WarnIfNoLoginCanSucceed();

  WorkerPool workers(WorkerCount());
  const BudgetLimits limits = ReadBudgetLimits();
  ConnectionBudget budget(limits);
  const SessionLimits session_limits = SessionLimits::FromEnvironment();
  const SocketBuffers buffers{.send_bytes = settings::kSendBufferBytes.Read(),
                              .receive_bytes = settings::kReceiveBufferBytes.Read()};
  AcceptLoop accept_loop(acceptor, workers, budget, *proxies, session_limits, buffers);
  Drain drain(main_loop, signals, budget, std::chrono::seconds(settings::kDrainTimeout.Read()),
              [&accept_loop] { accept_loop.Stop(); });
  drain.Start();
  accept_loop.Start();
  main_loop.run();  // until the drain is over

  // Every line logged is written out; then the process ends at once. The
  // workers and what they still hold are not taken down one by one: the
  // kernel closes their sockets.
  Logger::Flush();
  std::_Exit(0);
}

}  // namespace
}  // namespace keldane

// Command-line arguments are ignored: the environment is the whole
// configuration.
int main() {
  keldane::InstallCrashReport();
  const keldane::SignalStack signal_stack;
  const int status = keldane::RunServer();
  keldane::Logger::Flush();  // the reason start-up failed, at least, is written
  return status;
}
