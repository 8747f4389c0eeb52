// Login, snapshot and switch requests, each bounded by a deadline.
#include "requests.h"

#include <thread>

#include "client_error.h"
#include "switch_verdict.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;

// Pause between two snapshots while waiting for a switch.
constexpr std::chrono::milliseconds kSwitchPollInterval = 50ms;

}  // namespace

// Reads exactly one packet, so the first one to arrive must be the login reply; even a flag packet
// ahead of it fails the login.
std::string LogIn(ServerConnection& server, const std::string& user, const std::string& token,
                  Deadline deadline) {
  AuthPacket auth;
  auth.Username = user;
  auth.Password = token;
  server.Send(Packet::Create(PacketType::Auth, auth));
  const std::optional<Packet> reply = server.NextPacket(TimeLeft(deadline));
  if (!reply) {
    // An empty result means either a closed connection or a passed deadline, and only Closed()
    // tells them apart. The two end in different exit statuses.
    if (server.Closed()) {
      throw ClientError(ExitCode::kLoginRefused,
                        "login refused: the server closed the connection without a reply "
                        "(check the user name and the access token)");
    }
    throw ClientError(ExitCode::kNoReply, "no reply to the login in time");
  }
  std::optional<AuthResponsePacket> response;
  // The type is checked before the data is decoded, and the ticket must be present too; a reply
  // failing at any of these steps gets the same error.
  if (reply->Type == PacketType::AuthResponse) response = reply->GetData<AuthResponsePacket>();
  if (!response || !response->Ticket) {
    throw ClientError(ExitCode::kConnectionLost, "the server's reply is not a login reply");
  }
  return *response->Ticket;
}

// The deadline is a fixed point in time, so other packets use up the wait without extending it.
// The first state update that decodes is returned, whichever request prompted it.
ClientGameStateUpdate FetchSnapshot(ServerConnection& server, Deadline deadline,
                                    const FlagHandler& on_flag) {
  server.Send(Packet::Create(PacketType::RequestUpdate, RequestUpdatePacket{}));
  while (true) {
    const std::optional<Packet> packet = server.NextPacket(TimeLeft(deadline));
    if (!packet) {
      if (server.Closed()) {
        throw ClientError(ExitCode::kConnectionLost, "the server closed the connection");
      }
      throw ClientError(ExitCode::kNoReply, "no snapshot from the server in time");
    }
    if (packet->Type == PacketType::StateUpdate) {
      if (std::optional<ClientGameStateUpdate> snapshot =
              packet->GetData<ClientGameStateUpdate>()) {
        return *snapshot;
      }
    } else if (packet->Type == PacketType::Flag && on_flag) {
      // An empty handler is allowed, as PrintState and Probe pass one: flags are then dropped.
      // Without the test above, calling it would throw std::bad_function_call.
      if (std::optional<FlagPacket> flag = packet->GetData<FlagPacket>()) on_flag(*flag);
    }
  }
}

void AskForSwitch(ServerConnection& server, std::int32_t id, bool diverging) {
  SetSwitchPacket request;
  request.SwitchId = id;
  request.TargetSwitched = diverging;
  server.Send(Packet::Create(PacketType::SetSwitch, request));
}

// Only watches; the change itself must have been requested with AskForSwitch. At least one
// snapshot is fetched, even with a `wait` of zero.
ClientGameStateUpdate AwaitSwitch(ServerConnection& server, std::int32_t id, bool diverging,
                                  std::chrono::milliseconds wait,
                                  std::chrono::milliseconds patience, const FlagHandler& on_flag) {
  using Clock = std::chrono::steady_clock;
  const Deadline give_up = Clock::now() + wait;
  while (true) {
    // Each fetch has its own limit, independent of `give_up`, so the whole call can last up to
    // about `wait` plus `patience`.
    ClientGameStateUpdate snapshot = FetchSnapshot(server, Clock::now() + patience, on_flag);
    const std::optional<bool> position = SwitchPosition(snapshot, id);
    // Stops if the next pause would reach the limit: with a wait of 1000 ms, a snapshot examined
    // at 960 ms is the last, since 960 + 50 passes 1000. The caller must inspect the result, as it
    // may show the old position or no such switch.
    if (!position || *position == diverging || Clock::now() + kSwitchPollInterval >= give_up) {
      return snapshot;
    }
    std::this_thread::sleep_for(kSwitchPollInterval);
  }
}

}  // namespace keldane::client
