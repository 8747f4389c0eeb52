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
// feed; `logged_in` says whether the client has logged in first. When the
// input is over and the connection holds a session (the client logged in, or
// the input's first line is a login), it asks for one snapshot more, which
// it does not write: its answer says the server has read every line. Then it
// tells the server that nothing more comes and waits for the server to close
// the connection; `patience` bounds each of those waits (kNoReply).
// Throws kConnectionLost when the server closes the connection first (it
// ends a session at an empty or malformed line), kLoginRefused when it
// closes without answering the input's own login line.
void Relay(ServerConnection& server, bool logged_in, int input_fd,
           std::chrono::milliseconds patience, std::ostream& out);

}  // namespace keldane::client
