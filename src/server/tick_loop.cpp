#include "server/tick_loop.h"

#include "config/settings.h"
#include "log/logger.h"
#include "server/broadcasts.h"
#include "server/connection.h"

namespace keldane {
namespace {

constexpr std::int32_t kDefaultTickRate = 20;
constexpr std::int32_t kDefaultIdleSeconds = 300;

}  // namespace

std::chrono::milliseconds TickDelay(std::int32_t tick_rate) {
  if (tick_rate < 1) tick_rate = kDefaultTickRate;
  return std::chrono::milliseconds(1000 / tick_rate);
}

asio::awaitable<void> SessionPhysicsLoop(std::string session_id,
                                         std::shared_ptr<SimulationContext> session,
                                         std::shared_ptr<StopSignal> stop) {
  const std::int32_t idle_limit = IntSetting("INACTIVE_TIMEOUT", kDefaultIdleSeconds);
  const std::chrono::milliseconds delay = TickDelay(IntSetting("TICK_RATE", kDefaultTickRate));
  RailwayPhysics& world = *session->Physics;

  while (!stop->Raised()) {
    if (session->SecondsSinceLastActivity() > idle_limit) {
      Logger::LogInfo("[Session] " + session_id +
                      " timed out due to inactivity. Closing connection.");
      std::vector<std::shared_ptr<Connection>> clients = session->Clients;
      for (const std::shared_ptr<Connection>& client : clients) client->Close();
      co_return;
    }

    world.Update();

    if (world.State.IsCrash && !world.FlagSent) {
      BroadcastFlag(session);
      world.FlagSent = true;
    }

    co_await stop->WaitFor(delay);
  }
}

}  // namespace keldane
