#include "session/broadcasts.h"

#include <string>

#include "config/settings_table.h"
#include "protocol/records.h"
#include "session/snapshot.h"

namespace keldane {
namespace {

constexpr const char* kFlagMessage = "Critical failure (core dumped)";

// Whether `client` still holds back part of what it was sent.
bool Waits(const Participant& client) { return client.IsLive() && !client.AllSent(); }

}  // namespace

bool SendFrameToAll(const SimulationContext& session, std::string_view frame) {
  bool all_sent = true;
  // Nothing here calls back into the session, so `Clients` stays as it is
  // while it is walked.
  for (const std::shared_ptr<Participant>& client : session.Clients) {
    // A connection that is not live takes nothing; its own handler notices
    // the failure through its next read.
    if (!client->SendFrame(frame)) all_sent = false;
  }
  return all_sent;
}

bool SendPacketToAll(const SimulationContext& session, const Packet& packet) {
  return SendFrameToAll(session, EncodeFrame(packet));
}

bool AllSent(const SimulationContext& session) {
  for (const std::shared_ptr<Participant>& client : session.Clients) {
    if (Waits(*client)) return false;
  }
  return true;
}

void WhenAllSent(const SimulationContext& session, Participant::Sent sent) {
  auto waiting = std::make_shared<std::size_t>(0);
  for (const std::shared_ptr<Participant>& client : session.Clients) *waiting += Waits(*client);
  if (*waiting == 0) return sent();
  for (const std::shared_ptr<Participant>& client : session.Clients) {
    if (!Waits(*client)) continue;
    client->WhenSent([waiting, sent] {
      if (--*waiting == 0) sent();
    });
  }
}

const std::string& BuildStateFrame(const SimulationContext& session) {
  // One worker sends snapshot after snapshot: the record and the frame keep
  // their memory from one to the next.
  thread_local ClientGameStateUpdate snapshot;
  thread_local std::string frame;
  SnapshotOf(session.Physics->State, snapshot);
  EncodeFrameInto(frame, PacketType::StateUpdate, snapshot);
  return frame;
}

Packet BuildFlagPacket(const SettingsSource& settings) {
  FlagPacket flag;
  flag.Flag = *settings::kFlag.Read(settings);
  flag.Message = kFlagMessage;
  return Packet::Create(PacketType::Flag, flag);
}

bool BroadcastState(const SimulationContext& session) {
  return SendFrameToAll(session, BuildStateFrame(session));
}

void BroadcastFlag(const SimulationContext& session, const SettingsSource& settings) {
  SendPacketToAll(session, BuildFlagPacket(settings));
}

}  // namespace keldane
