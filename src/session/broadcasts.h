#pragma once

#include <asio/awaitable.hpp>
#include <memory>

#include "protocol/packet.h"
#include "session/simulation_context.h"

namespace keldane {

// Sends `packet` to every live connection of the session, one after the
// other: encoded once, the same bytes to each. A connection whose write fails
// is skipped silently and stays in `Clients`. Never throws.
asio::awaitable<void> SendPacketToAll(std::shared_ptr<SimulationContext> session, Packet packet);

// The snapshot of the session's world as a `StateUpdate` packet.
Packet BuildStatePacket(const SimulationContext& session);

// The flag packet, with the text of FLAG read now.
Packet BuildFlagPacket();

// Sends the session's snapshot to all its connections and completes once
// every write has finished, so a caller that waits never buffers more than
// one snapshot per connection.
asio::awaitable<void> BroadcastState(std::shared_ptr<SimulationContext> session);

// Starts sending the flag packet to all the session's connections and returns
// at once: the tick loop must not wait on a client that does not read.
void BroadcastFlag(const std::shared_ptr<SimulationContext>& session);

}  // namespace keldane
