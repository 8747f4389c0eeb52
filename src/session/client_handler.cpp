#include "session/client_handler.h"

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "auth/credentials.h"
#include "json/decode_error.h"
#include "log/logger.h"
#include "metrics/counters.h"
#include "net/connection_log.h"
#include "net/proxy_header.h"
#include "net/request_pacer.h"
#include "protocol/packet.h"
#include "runtime/tick_engine.h"
#include "session/broadcasts.h"
#include "session/session_id.h"
#include "session/session_registry.h"
#include "session/session_ticker.h"

namespace keldane {
namespace {

constexpr const char* kNoSwitchRequest = "the SetSwitch packet carried no switch request.";

// Raised when a login is refused because its address already has as many
// sessions as MAX_SESSIONS_PER_ADDRESS allows.
class SessionLimitReached : public std::runtime_error {
 public:
  explicit SessionLimitReached(const std::string& address)
      : std::runtime_error(address + " already has as many sessions as allowed.") {}
};

// Handles one SetSwitch envelope. Returns false when its payload does not
// decode, which ends the request loop.
bool HandleSetSwitch(const Packet& packet, SimulationContext& session, const LogSource& source) {
  std::optional<SetSwitchPacket> request;
  try {
    request = packet.GetData<SetSwitchPacket>();
  } catch (const DecodeError&) {
    return false;
  }
  if (!request) {
    Logger::LogError(source, std::string("[Session] Request Denied: ") + kNoSwitchRequest);
    return true;
  }
  try {
    session.Plc->RequestSwitchChange(request->SwitchId, request->TargetSwitched, session.Physics);
  } catch (const std::exception& error) {
    Logger::LogError(source, std::string("[Session] Request Denied: ") + error.what());
  }
  return true;
}

// Counts a request line that decoded: a snapshot request, a switch request,
// or anything else (the JSON null, an ignored type).
void CountRequest(const std::optional<Packet>& packet) {
  ServerCounters& counters = ServerMetrics();
  if (packet && packet->Type == PacketType::SetSwitch) {
    counters.requests_switch.Add();
  } else if (packet && packet->Type == PacketType::RequestUpdate) {
    counters.requests_snapshot.Add();
  } else {
    counters.requests_other.Add();
  }
}

// A session that a login opened.
struct OpenedSession {
  std::string id;
  std::shared_ptr<SimulationContext> session;
  LogSource source;
};

// Reads the PROXY header of a connection from a trusted proxy and makes the
// connection the client's it names. False, after its log line, when the
// header is not valid or the budget refuses the client; false, quietly, when
// the proxy closed the connection without a byte (as a health check does).
asio::awaitable<bool> ReceiveProxyHeader(std::shared_ptr<Connection> connection) {
  const std::string proxy = connection->PeerAddress();
  ProxyHeaderReader header;
  co_await connection->ReadProxyHeader(header);
  if (header.Invalid()) {
    LogProxyHeaderFailure(proxy, header.Problem());
    co_return false;
  }
  if (!header.Complete()) {
    if (header.BytesRead() > 0) LogProxyHeaderFailure(proxy, "it ended inside the header");
    co_return false;
  }
  if (const auto refusal = connection->TakeProxiedPeer(header.Source())) {
    LogRefusedConnection(connection->PeerAddress(), connection->Explain(*refusal));
    co_return false;
  }
  co_return true;
}

// The login handshake, up to its reply: the session it opened, or nullopt
// when the connection ended first, sent something other than a login, or was
// refused (which is logged). Errors are left to the caller's error guard.
asio::awaitable<std::optional<OpenedSession>> Login(std::shared_ptr<Connection> connection,
                                                    std::shared_ptr<Scheduler> commits,
                                                    const SessionLimits& limits) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  // One deadline for the PROXY header, if one is due, and the login line.
  asio::steady_timer deadline(executor, limits.login_timeout);
  deadline.async_wait([connection, seconds = limits.login_timeout](const asio::error_code& ec) {
    if (ec) return;
    if (connection->AwaitingProxyHeader()) {
      LogProxyHeaderFailure(connection->PeerAddress(),
                            "none arrived within " + std::to_string(seconds.count()) + " s");
    }
    if (connection->CloseIfAwaitingLogin()) ServerMetrics().login_timeouts.Add();
  });
  if (connection->AwaitingProxyHeader() && !co_await ReceiveProxyHeader(connection)) {
    co_return std::nullopt;
  }
  std::optional<std::string> line = co_await connection->ReadLine();
  connection->LoginLineArrived();
  deadline.cancel();
  if (!line) co_return std::nullopt;
  std::optional<Packet> packet = DecodePacket(*line);
  if (!packet || packet->Type != PacketType::Auth) co_return std::nullopt;

  if (!CredentialsAccepted(packet->GetData<AuthPacket>())) {
    ServerMetrics().logins_invalid_credentials.Add();
    Logger::LogWarn(LogSource::Address(connection->PeerAddress()),
                    "[Auth] Invalid credentials from " + connection->PeerText());
    co_return std::nullopt;
  }

  OpenedSession opened;
  opened.id = NewSessionId();
  opened.source = LogSource::Session(opened.id);
  auto session = std::make_shared<SimulationContext>(executor, std::move(commits), opened.source,
                                                     limits.max_pending_changes);
  // The budget reads the session's activity, to find the longest idle.
  switch (connection->StartSession(
      std::shared_ptr<const std::atomic<std::int64_t>>(session, &session->LastActivity))) {
    case ConnectionBudget::SessionStart::Started:
      break;
    case ConnectionBudget::SessionStart::AddressHasMost:
      ServerMetrics().logins_refused.Add();
      throw SessionLimitReached(connection->PeerAddress());
    case ConnectionBudget::SessionStart::Full:
      ServerMetrics().logins_refused.Add();
      LogRefusedConnection(connection->PeerAddress(),
                           connection->Explain(ConnectionBudget::Refusal::Full));
      co_return std::nullopt;
  }
  opened.session = Sessions().GetOrAdd(opened.id, std::move(session));
  // The process is closing its last sessions: this one never starts.
  if (!opened.session) co_return std::nullopt;
  Logger::LogInfo(opened.source, "[Session] Client started new session: " + opened.id);
  ServerMetrics().logins_accepted.Add();
  opened.session->Clients.push_back(connection);
  opened.session->Touch();

  AuthResponsePacket reply;
  reply.Ticket = opened.id;
  reply.Message = "Connected.";
  try {
    co_await connection->WriteFrame(std::make_shared<const std::string>(
        EncodeFrame(Packet::Create(PacketType::AuthResponse, reply))));
  } catch (...) {
    // No request loop will run, so no teardown either: drop the entry here.
    Sessions().Remove(opened.id);
    ServerMetrics().sessions_ended_client.Add();
    throw;
  }
  co_return opened;
}

// Waits `wait`, with a timer that exists only while it waits.
asio::awaitable<void> Pause(std::chrono::nanoseconds wait) {
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

asio::awaitable<void> InternalHandleClient(std::shared_ptr<Connection> connection,
                                           std::shared_ptr<SimulationContext> session,
                                           const LogSource& source, const SessionLimits& limits) {
  RequestPacer pacer(limits.request_rate, limits.request_burst, RequestPacer::Clock::now());
  try {
    while (connection->IsLive()) {
      std::optional<std::string> line = co_await connection->ReadLine();
      if (!line) break;
      std::optional<Packet> packet = DecodePacket(*line);
      session->Touch();
      CountRequest(packet);
      if (packet) {
        if (packet->Type == PacketType::SetSwitch) {
          if (!HandleSetSwitch(*packet, *session, source)) break;
        } else if (packet->Type == PacketType::RequestUpdate) {
          co_await BroadcastState(session);
        }
        // Every other type, a second Auth included, is ignored.
      }
      // Past its rate a client waits for its next line to be read.
      if (const auto wait = pacer.Take(RequestPacer::Clock::now(), line->size());
          wait.count() > 0) {
        co_await Pause(wait);
      }
    }
  } catch (const std::exception&) {
    // A failed read, a line that does not decode or a line too long ends the
    // loop quietly; the teardown follows.
  }
}

asio::awaitable<void> HandleClient(std::shared_ptr<Connection> connection, Worker& worker,
                                   const SessionLimits& limits) {
  try {
    // The handshake has a frame of its own, gone once the session runs.
    if (std::optional<OpenedSession> opened = co_await Login(connection, worker.commits, limits)) {
      auto ticker =
          std::make_shared<SessionTicker>(opened->id, opened->session, limits.write_timeout);
      worker.ticks.Add(ticker);

      co_await InternalHandleClient(connection, opened->session, opened->source, limits);

      ticker->Stop();
      // A connection closed here ended for a reason counted where it closed.
      if (!connection->ClosedHere()) ServerMetrics().sessions_ended_client.Add();
      // The line comes before the entry goes: whoever waits for the registry
      // to empty (the end of the drain) then finds it logged.
      if (Sessions().Contains(opened->id)) {
        Logger::LogInfo(opened->source,
                        "[Session] Client disconnected. Session " + opened->id + " removed.");
      }
      Sessions().Remove(opened->id);
    }
  } catch (const std::exception& error) {
    // A connection this side closed before its login (its deadline passed,
    // or it gave way to a newcomer) ends as one that closed itself: quietly.
    if (!connection->ClosedHere()) {
      Logger::LogWarn(LogSource::Address(connection->PeerAddress()),
                      std::string("[Session] Client Error: ") + error.what());
    }
  }
  // Nothing more goes out on this connection.
  connection->Close();
}

}  // namespace keldane
