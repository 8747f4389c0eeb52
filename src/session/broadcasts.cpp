#include "session/broadcasts.h"

#include <asio/execution_context.hpp>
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

namespace {

// The worker's SnapshotFrames, as a service of its io_context.
class SnapshotFramesService : public asio::execution_context::service {
 public:
  using key_type = SnapshotFramesService;
  inline static asio::execution_context::id id;

  explicit SnapshotFramesService(asio::execution_context& context) : service(context) {}

  SnapshotFrames frames;

 private:
  void shutdown() override {}
};

}  // namespace

SnapshotFrames& WorkerSnapshotFrames(const SimulationContext& session) {
  return asio::use_service<SnapshotFramesService>(session.Executor().context()).frames;
}

const std::string& BuildStateFrame(const SimulationContext& session, SnapshotFrames& frames) {
  SnapshotOf(session.Physics->State, frames.snapshot);
  return frames.encoder.Encode(PacketType::StateUpdate, frames.snapshot);
}

Packet BuildFlagPacket(const SettingsSource& settings) {
  FlagPacket flag;
  flag.Flag = *settings::kFlag.Read(settings);
  flag.Message = kFlagMessage;
  return Packet::Create(PacketType::Flag, flag);
}

bool BroadcastState(const SimulationContext& session, SnapshotFrames& frames) {
  return SendFrameToAll(session, BuildStateFrame(session, frames));
}

void BroadcastFlag(const SimulationContext& session, const SettingsSource& settings) {
  SendPacketToAll(session, BuildFlagPacket(settings));
}

}  // namespace keldane
