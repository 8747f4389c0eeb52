#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/signal_set.hpp>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "auth/credentials.h"
#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/counters.h"
#include "metrics/health.h"
#include "net/address_blocks.h"
#include "net/connection.h"
#include "net/connection_budget.h"
#include "net/descriptor_limits.h"
#include "net/handshake_limiter.h"
#include "net/listener.h"
#include "net/metrics_endpoint.h"
#include "net/tls_transport.h"
#include "net/web_front.h"
#include "runtime/crash_report.h"
#include "runtime/usable_cpus.h"
#include "runtime/worker_pool.h"
#include "server/accept_loop.h"
#include "server/drain.h"
#include "session/session_limits.h"
#include "session/session_ticker.h"
#include "tls/server_certificate.h"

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

// The listeners besides the game port, as the settings ask for them: the TLS
// port, the web port and the web port inside TLS, each off at port 0; the
// certificate, loaded when a TLS port is set; and how the web ports judge
// their requests. Returns nullopt, after an ERROR line, when a TLS port is set
// but a certificate file is not, the pair does not load, or WEB_ORIGINS is
// not a list of origins.
struct PortSettings {
  std::int32_t tls_port = settings::kTlsPort.Read();
  std::int32_t web_port = settings::kWebPort.Read();
  std::int32_t web_tls_port = settings::kWebTlsPort.Read();
  std::optional<ServerCertificate> certificate;
  WebSettings web;
  WebSettings web_secure;
};

std::optional<PortSettings> ReadPortSettings() {
  PortSettings ports;
  try {
    ports.web.origins = ParseOrigins(settings::kWebOrigins.Read().value_or(""));
  } catch (const std::invalid_argument& error) {
    Logger::LogError(std::string("[Server] Cannot start: WEB_ORIGINS: ") + error.what() + ".");
    return std::nullopt;
  }
  ports.web_secure = ports.web;
  ports.web_secure.secure = true;
  if (ports.tls_port == 0 && ports.web_tls_port == 0) return ports;
  const char* const asked = ports.tls_port != 0 ? "TLS_PORT" : "WEB_TLS_PORT";
  const std::optional<std::string> cert_file = settings::kTlsCertFile.Read();
  const std::optional<std::string> key_file = settings::kTlsKeyFile.Read();
  for (const auto& [name, value] :
       {std::pair{"TLS_CERT_FILE", &cert_file}, std::pair{"TLS_KEY_FILE", &key_file}}) {
    if (!*value || (*value)->empty()) {
      Logger::LogError(std::string("[Server] Cannot start: ") + asked + " is set, but " + name +
                       " is not.");
      return std::nullopt;
    }
  }
  ports.certificate = ServerCertificate::Load(*cert_file, *key_file);
  if (!ports.certificate) return std::nullopt;
  return ports;
}

// A listener besides the game port: its port, what it makes of an accepted
// socket, and the line that says it listens.
struct ExtraListener {
  std::int32_t port;
  AcceptLoop::MakeConnection make;
  std::string announcement;
};

// The extra listeners `ports` asks for, in the order they open.
std::vector<ExtraListener> ExtraListeners(const PortSettings& ports,
                                          const std::optional<TlsServerSide>& tls) {
  std::vector<ExtraListener> listeners;
  const std::string certificate =
      ports.certificate ? " with the certificate of " + ports.certificate->CertFile() : "";
  if (ports.tls_port != 0) {
    listeners.push_back({ports.tls_port,
                         [side = *tls](TcpSocket socket, bool from_proxy) {
                           return MakeTlsConnection(std::move(socket), side, from_proxy);
                         },
                         "[Server] Listening for TLS on port " + std::to_string(ports.tls_port) +
                             certificate + "."});
  }
  if (ports.web_port != 0) {
    listeners.push_back({ports.web_port,
                         [&web = ports.web](TcpSocket socket, bool from_proxy) {
                           return MakeWebConnection(std::move(socket), web, from_proxy);
                         },
                         "[Server] Serving the map's page and sessions over WebSocket on port " +
                             std::to_string(ports.web_port) + "."});
  }
  if (ports.web_tls_port != 0) {
    listeners.push_back(
        {ports.web_tls_port,
         [&web = ports.web_secure, side = *tls](TcpSocket socket, bool from_proxy) {
           return MakeWebTlsConnection(std::move(socket), web, side, from_proxy);
         },
         "[Server] Serving the map's page and sessions over WebSocket inside TLS on port " +
             std::to_string(ports.web_tls_port) + certificate + "."});
  }
  return listeners;
}

// Reloads the certificate on every SIGHUP, for as long as the loop runs.
void ReloadOnHangUp(asio::signal_set& hang_ups, ServerCertificate& certificate) {
  hang_ups.async_wait([&hang_ups, &certificate](const asio::error_code& ec, int) {
    if (ec) return;
    certificate.Reload() ? ServerMetrics().tls_reloads.Add()
                         : ServerMetrics().tls_reloads_failed.Add();
    ReloadOnHangUp(hang_ups, certificate);
  });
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
  std::optional<PortSettings> ports = ReadPortSettings();
  if (!ports) return 1;
  HandshakeLimiter handshakes(settings::kTlsHandshakeRate.Read(), settings::kNetBlockIpv4.Read(),
                              settings::kNetBlockIpv6.Read());
  std::optional<TlsServerSide> tls;
  if (ports->certificate) tls.emplace(TlsServerSide{*ports->certificate, handshakes});
  const std::vector<ExtraListener> extras = ExtraListeners(*ports, tls);

  asio::ip::tcp::acceptor acceptor(main_loop);
  std::list<asio::ip::tcp::acceptor> extra_acceptors;
  std::unique_ptr<HttpEndpoint> metrics;
  if (!StartMetricsEndpoint(metrics)) return 1;
  const std::optional<std::string> listen_address = settings::kListenAddress.Read();
  const bool share_port = settings::kReusePort.Read() != 0;
  if (!OpenListener(acceptor, listen_address, port, share_port)) return 1;
  for (const ExtraListener& extra : extras) {
    if (!OpenListener(extra_acceptors.emplace_back(main_loop), listen_address, extra.port,
                      share_port)) {
      return 1;
    }
    Logger::LogInfo(extra.announcement);
  }
  Health::SetAccepting(true);
  WarnIfNoLoginCanSucceed();

  WorkerPool workers(WorkerCount(), TickDelay(settings::kTickRate.Read()));
  const BudgetLimits limits = ReadBudgetLimits();
  ConnectionBudget budget(limits);
  const SessionLimits session_limits = SessionLimits::FromEnvironment();
  const SocketBuffers buffers{.send_bytes = settings::kSendBufferBytes.Read(),
                              .receive_bytes = settings::kReceiveBufferBytes.Read()};
  // Every listener shares the workers, the budget and every limit with the
  // game port.
  std::list<AcceptLoop> accept_loops;
  accept_loops.emplace_back(
      acceptor,
      [](TcpSocket socket, bool from_proxy) {
        return MakeTcpConnection(std::move(socket), from_proxy);
      },
      workers, budget, *proxies, session_limits, buffers);
  auto extra_acceptor = extra_acceptors.begin();
  for (const ExtraListener& extra : extras) {
    accept_loops.emplace_back(*extra_acceptor++, extra.make, workers, budget, *proxies,
                              session_limits, buffers);
  }
  asio::signal_set hang_ups(main_loop);
  if (ports->certificate) {
    hang_ups.add(SIGHUP);
    ReloadOnHangUp(hang_ups, *ports->certificate);
  }
  Drain drain(main_loop, signals, budget, std::chrono::seconds(settings::kDrainTimeout.Read()),
              [&accept_loops] {
                for (AcceptLoop& loop : accept_loops) loop.Stop();
              });
  drain.Start();
  for (AcceptLoop& loop : accept_loops) loop.Start();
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
