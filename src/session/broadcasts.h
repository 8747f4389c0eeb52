#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "net/participant.h"
#include "protocol/packet.h"
#include "protocol/records.h"
#include "session/simulation_context.h"

namespace keldane {

// Sends `frame` to every live connection of the session, the same bytes to
// each, without waiting: each takes what its socket takes now and writes the
// rest as it makes room. A connection whose write fails is skipped silently
// and stays in `Clients`. Returns whether every connection has taken it
// whole (see AllSent).
bool SendFrameToAll(const SimulationContext& session, std::string_view frame);

// Sends `packet`, encoded once, as SendFrameToAll does.
bool SendPacketToAll(const SimulationContext& session, const Packet& packet);

// Whether no live connection of the session has a frame waiting to go out.
bool AllSent(const SimulationContext& session);

// Calls `sent` once no live connection of the session has a frame waiting
// that waits now: at once, here, when none has.
void WhenAllSent(const SimulationContext& session, Participant::Sent sent);

// What a worker keeps from one snapshot it sends to the next: the record,
// whose lists keep their memory, and the encoder of the frames. One per
// worker, as its sessions are confined to it.
struct SnapshotFrames {
  ClientGameStateUpdate snapshot;
  FrameEncoder encoder;
};

// The SnapshotFrames of the worker that `session` runs on: they belong to
// the worker's io_context, made on first use and gone with it.
SnapshotFrames& WorkerSnapshotFrames(const SimulationContext& session);

// The snapshot of the session's world as the frame of a `StateUpdate` packet,
// encoded in one pass with `frames`: valid until their next use.
const std::string& BuildStateFrame(const SimulationContext& session, SnapshotFrames& frames);

// The flag packet, with the text of FLAG read now from `settings`.
Packet BuildFlagPacket(const SettingsSource& settings = kProcessEnvironment);

// Sends the session's snapshot to all its connections, encoded with the
// worker's `frames`. Returns whether every connection has taken it whole; a
// caller that waits with WhenAllSent otherwise never buffers more than one
// snapshot per connection.
bool BroadcastState(const SimulationContext& session, SnapshotFrames& frames);

// Sends the flag packet, its FLAG read from `settings`, to all the session's
// connections and returns at once: the tick loop does not wait on a client
// that does not read.
void BroadcastFlag(const SimulationContext& session,
                   const SettingsSource& settings = kProcessEnvironment);

}  // namespace keldane
