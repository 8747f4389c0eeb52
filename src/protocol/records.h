#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace keldane {

// The records that travel as JSON text in an envelope's Payload. Plain data;
// members are listed in the order they are written. Texts are UTF-8.

// Login request, client to server (PacketType::Auth). The connection handler
// treats a null member as empty text.
struct AuthPacket {
  std::optional<std::string> Username;
  std::optional<std::string> Password;
};

// Login reply, server to client (PacketType::AuthResponse). `Ticket` is the
// new session's id; decoding fails without it (a present null is accepted).
struct AuthResponsePacket {
  std::optional<std::string> Ticket;
  std::optional<std::string> Message;
};

// Switch-change request, client to server (PacketType::SetSwitch).
struct SetSwitchPacket {
  std::int32_t SwitchId = 0;
  bool TargetSwitched = false;  // true = diverging, false = straight
};

// Snapshot request, client to server (PacketType::RequestUpdate); its JSON
// text is {}. The server acts on the envelope's Type alone.
struct RequestUpdatePacket {};

// One train in a snapshot.
struct ClientTrainState {
  std::int32_t Id = 0;
  double X = 0;
  double Y = 0;
};

// One switch in a snapshot.
struct ClientSwitchState {
  std::int32_t Id = 0;
  bool IsSwitched = false;  // committed position, true = diverging
  double X = 0;
  double Y = 0;
};

// Snapshot of a session's world, server to client (PacketType::StateUpdate).
struct ClientGameStateUpdate {
  std::vector<ClientTrainState> Trains;
  std::vector<ClientSwitchState> Switches;
  bool IsCriticalFailure = false;
};

// Collision notice, server to client (PacketType::Flag). Decoding fails
// without `Flag` (a present null is accepted).
struct FlagPacket {
  std::optional<std::string> Message;
  std::optional<std::string> Flag;
};

}  // namespace keldane
