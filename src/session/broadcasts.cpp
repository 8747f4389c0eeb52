#include "session/broadcasts.h"

#include <asio/co_spawn.hpp>
#include <exception>
#include <string>

#include "config/settings_table.h"
#include "net/connection.h"
#include "protocol/records.h"
#include "session/snapshot.h"

namespace keldane {
namespace {

constexpr const char* kFlagMessage = "Critical failure (core dumped)";

}  // namespace

asio::awaitable<void> SendFrameToAll(std::shared_ptr<SimulationContext> session,
                                     std::shared_ptr<const std::string> frame) {
  // A copy, so that the walk is not disturbed by a connection added meanwhile.
  std::vector<std::shared_ptr<Connection>> clients = session->Clients;
  for (const std::shared_ptr<Connection>& client : clients) {
    if (!client->IsLive()) continue;
    try {
      co_await client->WriteFrame(frame);
    } catch (const std::exception&) {
      // This connection alone misses the packet; its own handler notices the
      // failure through its next read.
    }
  }
}

asio::awaitable<void> SendPacketToAll(std::shared_ptr<SimulationContext> session, Packet packet) {
  co_await SendFrameToAll(std::move(session),
                          std::make_shared<const std::string>(EncodeFrame(packet)));
}

std::string BuildStateFrame(const SimulationContext& session) {
  return EncodeFrame(PacketType::StateUpdate, SnapshotOf(session.Physics->State));
}

Packet BuildFlagPacket() {
  FlagPacket flag;
  flag.Flag = settings::kFlag.Read().value_or(std::string(settings::kDefaultFlag));
  flag.Message = kFlagMessage;
  return Packet::Create(PacketType::Flag, flag);
}

asio::awaitable<void> BroadcastState(std::shared_ptr<SimulationContext> session) {
  auto frame = std::make_shared<const std::string>(BuildStateFrame(*session));
  co_await SendFrameToAll(std::move(session), std::move(frame));
}

void BroadcastFlag(const std::shared_ptr<SimulationContext>& session) {
  asio::co_spawn(session->Executor(), SendPacketToAll(session, BuildFlagPacket()),
                 [](std::exception_ptr) {});
}

}  // namespace keldane
