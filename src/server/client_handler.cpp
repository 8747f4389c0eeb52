#include "server/client_handler.h"

#include <asio/co_spawn.hpp>
#include <asio/this_coro.hpp>
#include <exception>
#include <string>

#include "auth/system_auth.h"
#include "config/settings.h"
#include "log/logger.h"
#include "protocol/decode_error.h"
#include "protocol/packet.h"
#include "server/broadcasts.h"
#include "server/session_id.h"
#include "server/session_registry.h"
#include "server/stop_signal.h"
#include "server/tick_loop.h"
#include "text/unicode.h"

namespace keldane {
namespace {

constexpr const char* kNoSwitchRequest = "the SetSwitch packet carried no switch request.";

// Handles one SetSwitch envelope. Returns false when its payload does not
// decode, which ends the request loop.
bool HandleSetSwitch(const Packet& packet, SimulationContext& session) {
  std::optional<SetSwitchPacket> request;
  try {
    request = packet.GetData<SetSwitchPacket>();
  } catch (const DecodeError&) {
    return false;
  }
  if (!request) {
    Logger::LogError(std::string("[Session] Request Denied: ") + kNoSwitchRequest);
    return true;
  }
  try {
    session.Plc->RequestSwitchChange(request->SwitchId, request->TargetSwitched, session.Physics);
  } catch (const std::exception& error) {
    Logger::LogError(std::string("[Session] Request Denied: ") + error.what());
  }
  return true;
}

}  // namespace

bool CredentialsAccepted(const std::optional<AuthPacket>& auth) {
  if (!auth) return false;
  // Both names are compared as decoded text, as the token is: a byte that is
  // not UTF-8 in ACCESS_USER reads as U+FFFD, like one sent by a client.
  std::optional<std::string> operator_name = TextSetting("ACCESS_USER");
  if (!operator_name || ToUtf16(auth->Username.value_or("")) != ToUtf16(*operator_name)) {
    return false;
  }
  return SystemAuth::ValidateTokens(auth->Password.value_or(""));
}

asio::awaitable<void> InternalHandleClient(std::shared_ptr<Connection> connection,
                                           std::shared_ptr<SimulationContext> session) {
  try {
    while (connection->IsLive()) {
      std::optional<std::string> line = co_await connection->ReadLine();
      if (!line) break;
      std::optional<Packet> packet = DecodePacket(*line);
      session->Touch();
      if (!packet) continue;

      if (packet->Type == PacketType::SetSwitch) {
        if (!HandleSetSwitch(*packet, *session)) break;
      } else if (packet->Type == PacketType::RequestUpdate) {
        co_await BroadcastState(session);
      }
      // Every other type, a second Auth included, is ignored.
    }
  } catch (const std::exception&) {
    // A failed read, a line that does not decode or a line too long ends the
    // loop quietly; the teardown follows.
  }
}

asio::awaitable<void> HandleClient(asio::ip::tcp::socket socket) {
  auto connection = std::make_shared<Connection>(std::move(socket));
  try {
    std::optional<std::string> line = co_await connection->ReadLine();
    if (!line) co_return;
    std::optional<Packet> packet = DecodePacket(*line);
    if (!packet || packet->Type != PacketType::Auth) co_return;

    if (!CredentialsAccepted(packet->GetData<AuthPacket>())) {
      Logger::LogWarn("[Auth] Invalid credentials from " + connection->PeerText());
      co_return;
    }

    const asio::any_io_executor executor = co_await asio::this_coro::executor;
    const std::string id = NewSessionId();
    std::shared_ptr<SimulationContext> session =
        Sessions().GetOrAdd(id, std::make_shared<SimulationContext>(executor));
    Logger::LogInfo("[Session] Client started new session: " + id);
    session->Clients.push_back(connection);
    session->Touch();

    AuthResponsePacket reply;
    reply.Ticket = id;
    reply.Message = "Connected.";
    try {
      co_await connection->WriteFrame(std::make_shared<const std::string>(
          EncodeFrame(Packet::Create(PacketType::AuthResponse, reply))));
    } catch (...) {
      // No request loop will run, so no teardown either: drop the entry here.
      Sessions().Remove(id);
      throw;
    }

    auto stop = std::make_shared<StopSignal>(executor);
    asio::co_spawn(executor, SessionPhysicsLoop(id, session, stop), [](std::exception_ptr) {
      // The tick loop ends silently on a failure.
    });

    co_await InternalHandleClient(connection, session);

    stop->Raise();
    if (Sessions().Remove(id)) {
      Logger::LogInfo("[Session] Client disconnected. Session " + id + " removed.");
    }
  } catch (const std::exception& error) {
    Logger::LogWarn(std::string("[Session] Client Error: ") + error.what());
  }
  // Nothing more goes out on this connection.
  connection->Close();
}

}  // namespace keldane
