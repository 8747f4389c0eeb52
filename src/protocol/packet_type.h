#pragma once

#include <cstdint>

namespace keldane {

// The kind of message an envelope carries, written on the wire as its integer
// code. On reading, any 32-bit integer is a valid value: codes that no member
// names are the connection handler's business, and 0 means the envelope had
// no `Type` at all.
enum class PacketType : std::int32_t {
  Auth = 1,           // client to server, AuthPacket
  StateUpdate = 2,    // server to client, ClientGameStateUpdate
  SetSwitch = 3,      // client to server, SetSwitchPacket
  RequestUpdate = 4,  // client to server, RequestUpdatePacket (never read)
  AuthResponse = 5,   // server to client, AuthResponsePacket
  Flag = 99,          // server to client, FlagPacket
};

}  // namespace keldane
