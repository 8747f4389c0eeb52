#pragma once

#include <asio/awaitable.hpp>
#include <memory>
#include <string>

#include "protocol/packet.h"
#include "session/simulation_context.h"

namespace keldane {

// Sends `frame` to every live connection of the session, one after the
// other, the same bytes to each. A connection whose write fails is skipped
// silently and stays in `Clients`. Never throws.
asio::awaitable<void> SendFrameToAll(std::shared_ptr<SimulationContext> session,
                                     std::shared_ptr<const std::string> frame);

// Sends `packet`, encoded once, as SendFrameToAll does.
asio::awaitable<void> SendPacketToAll(std::shared_ptr<SimulationContext> session, Packet packet);

// The snapshot of the session's world as the frame of a `StateUpdate` packet,
// encoded in one pass.
std::string BuildStateFrame(const SimulationContext& session);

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
