#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/records.h"
#include "server_connection.h"

namespace keldane::client {

// Called with a flag packet that arrives while a request waits for its reply.
using FlagHandler = std::function<void(const FlagPacket&)>;

// The requests every tool makes of the server, each waiting for its reply
// until a deadline. Each throws ClientError when it cannot complete.

// Sends the login and waits for the reply; returns the session id. Throws
// kLoginRefused when the server closes the connection without a reply,
// kNoReply at the deadline, kConnectionLost when the reply is not a login
// reply, and DecodeError for a line that is not a packet.
std::string LogIn(ServerConnection& server, const std::string& user, const std::string& token,
                  Deadline deadline);

// Asks for one snapshot and waits for it, handing any flag packet that comes
// first to `on_flag`. Throws kConnectionLost when the server closes the
// connection, kNoReply at the deadline, and DecodeError for a line that is
// not a packet.
ClientGameStateUpdate FetchSnapshot(ServerConnection& server, Deadline deadline,
                                    const FlagHandler& on_flag);

// Asks the interlocking to set a switch. The server does not answer.
void AskForSwitch(ServerConnection& server, std::int32_t id, bool diverging);

// Asks for snapshots, one every 50 ms, until one shows switch `id` in the
// position `diverging` or has no such switch, or until `wait` has passed, and
// returns the last. `patience` bounds the wait for each snapshot; throws as
// FetchSnapshot does.
ClientGameStateUpdate AwaitSwitch(ServerConnection& server, std::int32_t id, bool diverging,
                                  std::chrono::milliseconds wait,
                                  std::chrono::milliseconds patience, const FlagHandler& on_flag);

}  // namespace keldane::client
