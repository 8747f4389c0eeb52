#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>

#include "server_connection.h"

namespace keldane::client {

// The one-shot tools of keldane-client, for scripts and CI. Each works on a
// connection whose login is done (send --no-login: just connected), writes
// its result to `out`, and throws ClientError when it cannot do its job.

// state: one snapshot, by `deadline`, as one line of JSON.
void PrintState(ServerConnection& server, Deadline deadline, std::ostream& out);

// set: asks the interlocking for the position. With `wait`, asks for
// snapshots until one shows the switch in that position and says so, or
// throws kSwitchNotSet once `wait` has passed; `patience` bounds each snapshot.
void SetSwitch(ServerConnection& server, std::int32_t id, bool diverging,
               std::optional<std::chrono::milliseconds> wait, std::chrono::milliseconds patience,
               std::ostream& out);

// probe: one snapshot by `deadline`; one line saying so and how long the
// whole probe, begun at `started`, took.
void Probe(ServerConnection& server, Deadline deadline,
           std::chrono::steady_clock::time_point started, std::ostream& out);

// send: relays the bytes of `input_fd` to the server as they are and writes
// every line the server sends to `out` as it comes, each ended by a line
// feed. Once the input is over it tells the server so and waits, up to
// `patience`, for the server to close the connection. Throws kConnectionLost
// when the server closes it first, kNoReply when it does not close in time.
void Relay(ServerConnection& server, int input_fd, std::chrono::milliseconds patience,
           std::ostream& out);

}  // namespace keldane::client
