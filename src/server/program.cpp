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
#include <string>
#include <thread>

#include "auth/credentials.h"
#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/counters.h"
#include "metrics/health.h"
#include "net/connection.h"
#include "net/connection_budget.h"
#include "net/descriptor_limits.h"
#include "net/listener.h"
#include "runtime/worker_pool.h"
#include "server/metrics_endpoint.h"
#include "session/client_handler.h"

namespace keldane {
namespace {

constexpr auto kAcceptRetryPause = std::chrono::milliseconds(100);
// Descriptors kept free of connections, for whatever else the process opens.
constexpr std::size_t kReservedDescriptors = 32;
// Connections that may be on their way out, evicted but not yet closed by
// their worker, beyond the budget.
constexpr std::size_t kEvictionSlack = 64;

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
      .sessions_per_address = static_cast<std::size_t>(settings::kMaxSessionsPerAddress.Read())};
}

std::string RefusalText(ConnectionBudget::Refusal refusal, const BudgetLimits& limits) {
  switch (refusal) {
    case ConnectionBudget::Refusal::TooManyPendingFromAddress:
      return std::to_string(limits.pending_per_address) +
             " of its connections are already waiting to log in.";
    case ConnectionBudget::Refusal::Full:
      return "all " + std::to_string(limits.connections) + " connections are sessions.";
  }
  return {};
}

// Hands a pending connection's eviction to its own executor, where it closes
// the connection unless its login line has arrived meanwhile.
ConnectionBudget::Evict EvictionOf(const std::shared_ptr<Connection>& connection,
                                   asio::io_context& worker) {
  return [weak = std::weak_ptr<Connection>(connection), &worker] {
    asio::post(worker, [weak] {
      const std::shared_ptr<Connection> evicted = weak.lock();
      if (!evicted) return;
      Logger::LogWarn(LogSource::Address(evicted->PeerAddress()),
                      "[Server] Closed a connection from " + evicted->PeerAddress() +
                          " that was waiting to log in, to make room for a newer one.");
      ServerMetrics().connections_evicted.Add();
      evicted->CloseIfAwaitingLogin();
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

  asio::io_context listener_context(1);
  asio::ip::tcp::acceptor acceptor(listener_context);
  std::unique_ptr<HttpEndpoint> metrics;
  if (!StartMetricsEndpoint(metrics)) return 1;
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

    auto connection = std::make_shared<Connection>(std::move(socket));
    ConnectionBudget::Admission admission =
        budget.Admit(connection->PeerAddress(), EvictionOf(connection, worker.context));
    if (!admission.slot) {
      Logger::LogWarn(LogSource::Address(connection->PeerAddress()),
                      "[Server] Refused a connection from " + connection->PeerAddress() + ": " +
                          RefusalText(admission.refusal, limits));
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
