/*
 * Runs one session's simulation as a coroutine that suspends only in StopSignal::WaitFor, so a
 * pass over clients and world is not suspended midway. Settings are read once before the first
 * pass; later changes do not reach a running session.
 */
#include "server/tick_loop.h"

#include "config/settings.h"
#include "log/logger.h"
#include "server/broadcasts.h"
#include "server/connection.h"

namespace keldane {
namespace {

constexpr std::int32_t kDefaultTickRate = 20;
constexpr std::int32_t kDefaultIdleSeconds = 300;
constexpr std::int32_t kDefaultWriteTimeoutSeconds = 30;

std::int32_t WriteTimeoutSeconds() {
  const std::int32_t seconds = IntSetting("WRITE_TIMEOUT", kDefaultWriteTimeoutSeconds);
  return seconds < 1 ? kDefaultWriteTimeoutSeconds : seconds;
}

// A client that has not taken a frame within the limit is closed, as if the
// write had failed; its handler's read then fails and the teardown runs.
void CloseStalledClients(const SimulationContext& session, std::chrono::seconds limit) {
  // One clock reading serves the whole pass, so every client is judged at the same moment.
  const Connection::Clock::time_point now = Connection::Clock::now();
  for (const std::shared_ptr<Connection>& client : session.Clients) {
    if (client->WriteStalled(limit, now)) client->Close();
  }
}

}  // namespace

std::chrono::milliseconds TickDelay(std::int32_t tick_rate) {
  if (tick_rate < 1) tick_rate = kDefaultTickRate;
  // A rate of 30 gives 33 ms; above 1000 the division gives 0 and the loop no longer pauses
  // between ticks.
  return std::chrono::milliseconds(1000 / tick_rate);
}

asio::awaitable<void> SessionPhysicsLoop(std::string session_id,
                                         std::shared_ptr<SimulationContext> session,
                                         std::shared_ptr<StopSignal> stop) {
  const std::int32_t idle_limit = IntSetting("INACTIVE_TIMEOUT", kDefaultIdleSeconds);
  const std::chrono::milliseconds delay = TickDelay(IntSetting("TICK_RATE", kDefaultTickRate));
  const std::chrono::seconds write_limit(WriteTimeoutSeconds());
  RailwayPhysics& world = *session->Physics;

  while (!stop->Raised()) {
    // Tested before the step, so an expired session is not advanced again. With a limit of 0, any
    // measurable idle time ends it.
    if (session->SecondsSinceLastActivity() > idle_limit) {
      Logger::LogInfo(
          LogSource::Session(session_id),
          "[Session] " + session_id + " timed out due to inactivity. Closing connection.");
      std::vector<std::shared_ptr<Connection>> clients = session->Clients;
      for (const std::shared_ptr<Connection>& client : clients) client->Close();
      co_return;
    }
    CloseStalledClients(*session, write_limit);

    world.Update();

    // IsCrash may stay set over many ticks; FlagSent keeps the packet from going out again on
    // each.
    if (world.State.IsCrash && !world.FlagSent) {
      BroadcastFlag(session);
      world.FlagSent = true;
    }

    // The delay is added to the time the pass took: 5 ms of work and a 50 ms delay make a 55 ms
    // tick. A raised signal returns early, and the loop condition then ends the loop.
    co_await stop->WaitFor(delay);
  }
}

}  // namespace keldane
