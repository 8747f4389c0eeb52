#include "server/program.h"

#include <sys/resource.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <csignal>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "auth/credentials.h"
#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/health.h"
#include "net/address_blocks.h"
#include "net/connection.h"
#include "net/connection_budget.h"
#include "net/connection_log.h"
#include "net/descriptor_limits.h"
#include "net/listener.h"
#include "runtime/worker_pool.h"
#include "session/client_handler.h"

namespace keldane {
namespace {

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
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

// The trusted proxies of PROXY_PROTOCOL_FROM, or nullopt, after an ERROR
// line, when the setting is not a list of IPv4 addresses and CIDR blocks.
std::optional<Ipv4Blocks> ReadTrustedProxies() {
  const std::optional<std::string> text = settings::kProxyProtocolFrom.Read();
  if (!text) return Ipv4Blocks();
  try {
    return Ipv4Blocks::Parse(*text);
  } catch (const std::invalid_argument& error) {
    Logger::LogError(std::string("[Server] Cannot start: PROXY_PROTOCOL_FROM: ") + error.what() +
                     ".");
    return std::nullopt;
  }
}

// Whether the peer of `socket` is a trusted proxy.
bool FromTrustedProxy(const Connection::Socket& socket, const Ipv4Blocks& proxies) {
  if (proxies.Empty()) return false;
  asio::error_code ec;
  const asio::ip::tcp::endpoint peer = socket.remote_endpoint(ec);
  return !ec && proxies.Contains(peer.address());
}

// Hands a connection's eviction to its own executor, where a pending one
// closes unless its login line has arrived meanwhile, and a session closes.
ConnectionBudget::Evict EvictionOf(const std::shared_ptr<Connection>& connection,
                                   asio::io_context& worker) {
  return [weak = std::weak_ptr<Connection>(connection),
          &worker](const ConnectionBudget::Eviction& why) {
    asio::post(worker, [weak, why] {
      const std::shared_ptr<Connection> evicted = weak.lock();
      if (!evicted) return;
      LogEvictedConnection(evicted->PeerAddress(), why);
      if (why.reason == ConnectionBudget::Eviction::Reason::FairShare) {
        evicted->Close();
      } else {
        evicted->CloseIfAwaitingLogin();
      }
    });
  };
}

}  // namespace

int RunServer() {
  // A peer or a log reader that goes away must not kill the process.
  std::signal(SIGPIPE, SIG_IGN);

  Logger::LogInfo("Keldane Control Server v3.0");
  const std::int32_t port = settings::kPort.Read();
  Logger::LogInfo("PORT: Starting TCP Listener on Port " + std::to_string(port) + "...");

  const std::optional<Ipv4Blocks> proxies = ReadTrustedProxies();
  if (!proxies) return 1;
  asio::io_context listener_context(1);
  asio::ip::tcp::acceptor acceptor(listener_context);
  if (!OpenListener(acceptor, port)) return 1;
  Health::SetAccepting(true);
  WarnIfNoLoginCanSucceed();

  WorkerPool workers(std::thread::hardware_concurrency());
  const BudgetLimits limits = ReadBudgetLimits();
  ConnectionBudget budget(limits);
  const SessionLimits session_limits = SessionLimits::FromEnvironment();
  const SocketBuffers buffers{.send_bytes = settings::kSendBufferBytes.Read(),
                              .receive_bytes = settings::kReceiveBufferBytes.Read()};
  for (;;) {
    // Never accept without a descriptor to spare.
    budget.WaitForRoom();
    asio::error_code ec;
    Worker& worker = workers.Next();
    Connection::Socket socket = acceptor.accept(worker.context, ec);
    if (ec) {
      // Should anything else run out of descriptors: say so, pause so the
      // loop does not spin, and keep accepting.
      Logger::LogWarn("[Server] Accepting a connection failed: " + ec.message() + ".");
      std::this_thread::sleep_for(kAcceptRetryPause);
      continue;
    }
    PrepareAcceptedSocket(socket, buffers);

    const bool from_proxy = FromTrustedProxy(socket, *proxies);
    auto connection = std::make_shared<Connection>(std::move(socket), from_proxy);
    ConnectionBudget::Evict evict = EvictionOf(connection, worker.context);
    ConnectionBudget::Admission admission =
        from_proxy ? budget.AdmitFromProxy(std::move(evict))
                   : budget.Admit(connection->PeerAddress(), std::move(evict));
    if (!admission.slot) {
      LogRefusedConnection(connection->PeerAddress(), budget.Explain(admission.refusal));
      connection->Close();
      continue;
    }
    connection->HoldSlot(std::move(*admission.slot));
    asio::co_spawn(worker.context, HandleClient(std::move(connection), worker, session_limits),
                   [](std::exception_ptr) {
                     // The handler catches and logs its own failures.
                   });
  }
}

}  // namespace keldane
