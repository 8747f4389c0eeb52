#include "session/client_handler.h"

#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "auth/credentials.h"
#include "json/decode_error.h"
#include "log/logger.h"
#include "metrics/counters.h"
#include "net/connection_log.h"
#include "protocol/packet.h"
#include "runtime/tick_engine.h"
#include "session/request_loop.h"
#include "session/session_id.h"
#include "session/session_registry.h"
#include "session/session_ticker.h"

namespace keldane {
namespace {

// Logs the WARN line of a connection that ends before its request loop,
// refused or failed: "[Session] Client Error: " and `what`. A connection this
// side closed first (its deadline passed, or it gave way to a newcomer) ends
// as one that closed itself: quietly.
void LogClientError(const Participant& connection, std::string_view what) {
  if (connection.ClosedHere()) return;
  std::string line = "[Session] Client Error: ";
  line.append(what);
  Logger::LogWarn(LogSource::Address(connection.PeerAddress()), line);
}

// A session that a login opened.
struct OpenedSession {
  std::string id;
  std::shared_ptr<SimulationContext> session;
  LogSource source;
};

// The login handshake, up to its reply: the session it opened, or nullopt
// when the connection ended first, sent something other than a login, or was
// refused (which is logged). Errors are left to the caller's error guard.
asio::awaitable<std::optional<OpenedSession>> Login(std::shared_ptr<Participant> connection,
                                                    std::shared_ptr<Scheduler> commits,
                                                    const SessionLimits& limits) {
  Admission& entry = connection->Entry();
  // One deadline for the PROXY header, if one is due, the transport's
  // handshake, if it has one, and the login line.
  if (!co_await entry.Enter(connection, limits.login_timeout)) co_return std::nullopt;
  if (!co_await connection->Open()) co_return std::nullopt;
  std::optional<std::string> line = co_await connection->ReadMessage();
  entry.LoginLineArrived();
  if (!line) co_return std::nullopt;
  std::optional<Packet> packet = DecodePacket(*line);
  if (!packet || packet->Type != PacketType::Auth) co_return std::nullopt;

  const std::optional<AuthPacket> auth = packet->GetData<AuthPacket>();
  if (!auth || !CredentialsAccepted(auth->Username, auth->Password)) {
    ServerMetrics().logins_invalid_credentials.Add();
    Logger::LogWarn(LogSource::Address(connection->PeerAddress()),
                    "[Auth] Invalid credentials from " + connection->PeerText());
    co_return std::nullopt;
  }

  OpenedSession opened;
  opened.id = NewSessionId();
  opened.source = LogSource::Session(opened.id);
  auto session = std::make_shared<SimulationContext>(connection->Executor(), std::move(commits),
                                                     opened.source, limits.max_pending_changes);
  // The budget reads the session's activity, to find the longest idle.
  switch (entry.StartSession(
      std::shared_ptr<const std::atomic<std::int64_t>>(session, &session->LastActivity))) {
    case ConnectionBudget::SessionStart::Started:
      break;
    case ConnectionBudget::SessionStart::AddressHasMost:
      // The address already has as many sessions as MAX_SESSIONS_PER_ADDRESS allows.
      ServerMetrics().logins_refused.Add();
      LogClientError(*connection,
                     connection->PeerAddress() + " already has as many sessions as allowed.");
      co_return std::nullopt;
    case ConnectionBudget::SessionStart::Full:
      ServerMetrics().logins_refused.Add();
      LogRefusedConnection(connection->PeerAddress(),
                           entry.Explain(ConnectionBudget::Refusal::Full));
      co_return std::nullopt;
  }
  opened.session = Sessions().GetOrAdd(opened.id, std::move(session));
  // The process is closing its last sessions: this one never starts.
  if (!opened.session) co_return std::nullopt;
  Logger::LogInfo(opened.source, "[Session] Client started new session: " + opened.id);
  ServerMetrics().logins_accepted.Add();
  connection->Counters().sessions_opened.Add();
  opened.session->Clients.push_back(connection);
  opened.session->Touch();

  AuthResponsePacket reply;
  reply.Ticket = opened.id;
  reply.Message = "Connected.";
  try {
    co_await connection->WriteFrame(EncodeFrame(PacketType::AuthResponse, reply));
  } catch (...) {
    // No request loop will run, so no teardown either: drop the entry here.
    Sessions().Remove(opened.id);
    ServerMetrics().sessions_ended_client.Add();
    throw;
  }
  co_return opened;
}

// A logged-in connection while its session runs: its request loop, its tick
// loop and its teardown, in one allocation. The worker's schedule holds it
// for the tick loop, the loop's call-backs for the request loop.
class RunningSession final : public RequestLoop {
 public:
  RunningSession(std::shared_ptr<Participant> connection, const OpenedSession& opened,
                 const SessionLimits& limits)
      : RequestLoop(std::move(connection), opened.session, opened.source, limits),
        ticker_(opened.source, opened.session) {
    // A client that does not take its frames ends its session.
    Client()->LimitWrites(limits.write_timeout);
  }

  // The tick loop, for the worker's schedule, which then holds the session.
  std::shared_ptr<TickSchedule::Ticker> Ticker() {
    return std::shared_ptr<TickSchedule::Ticker>(shared_from_this(), &ticker_);
  }

 private:
  void Ended() override {
    const std::string_view id = ticker_.SessionId();
    ticker_.Stop();
    // A connection closed here ended for a reason counted where it closed.
    if (!Client()->ClosedHere()) ServerMetrics().sessions_ended_client.Add();
    // Nothing more goes out on this connection, and its place in the budget
    // is given back before the line says the session is gone: a client that
    // comes back on reading it is counted without this one.
    Client()->Close();
    // The line comes before the entry goes: whoever waits for the registry
    // to empty (the end of the drain) then finds it logged.
    if (Sessions().Contains(id)) {
      std::string line = "[Session] Client disconnected. Session ";
      line.append(id).append(" removed.");
      Logger::LogInfo(Source(), line);
    }
    Sessions().Remove(id);
  }

  SessionTicker ticker_;
};

}  // namespace

asio::awaitable<void> HandleClient(std::shared_ptr<Participant> connection, Worker& worker,
                                   const SessionLimits& limits) {
  try {
    // The handshake has a frame of its own, gone once the session runs.
    if (std::optional<OpenedSession> opened = co_await Login(connection, worker.commits, limits)) {
      auto running = std::make_shared<RunningSession>(connection, *opened, limits);
      worker.ticks.Add(running->Ticker());
      // The request loop runs on call-backs, and this coroutine ends here:
      // a session between two lines holds no coroutine frame.
      running->InternalHandleClient();
      co_return;
    }
  } catch (const std::exception& error) {
    LogClientError(*connection, error.what());
  }
  // Nothing more goes out on this connection.
  connection->Close();
}

}  // namespace keldane
