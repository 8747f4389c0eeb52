#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "log/logger.h"
#include "runtime/tick_schedule.h"
#include "session/simulation_context.h"

namespace keldane {

// The pause between two ticks for a TICK_RATE value: 1000 / rate ms in
// integer division. A rate below 1 is not a rate at all, and the default of
// 20 ticks per second (50 ms) applies.
std::chrono::milliseconds TickDelay(std::int32_t tick_rate);

// A session's tick loop, one ticker of its worker's schedule. Each pass, in
// this order: leaves at once if the stop signal has been raised; tests for
// idleness (past INACTIVE_TIMEOUT it logs the time-out, closes the session's
// connections and leaves); advances the world one step; sends the flag packet
// once after the first collision, without waiting for it to go out; and asks
// for the tick delay before the next pass. INACTIVE_TIMEOUT and TICK_RATE are
// read from its settings when the loop is made, FLAG when the flag packet is
// built. A pass that throws closes the session's connections too, after an
// ERROR line, so that a session never lives on without ticks.
//
// Used only from the session's executor.
class SessionTicker final : public TickSchedule::Ticker {
 public:
  // `source`: the session's, made by LogSource::Session from its id.
  // `settings` outlives the ticker.
  SessionTicker(LogSource source, std::shared_ptr<SimulationContext> session,
                const SettingsSource& settings = kProcessEnvironment);

  std::optional<TickSchedule::Pause> Step(TickSchedule::Clock::time_point now) override;
  void Prefetch() const override;
  // Logs "[Session] <id> tick failed: <what>. Closing connection." and
  // closes the session's connections, whose handlers then tear it down.
  void Failed(std::string_view what) override;

  // The stop signal: the loop leaves at its next pass without ticking, and
  // lets go of the session at once.
  void Stop();

  std::string_view SessionId() const { return source_.SessionId(); }

 private:
  bool IdleTooLong(TickSchedule::Clock::time_point now);
  // Closes the session's connections and stops.
  void CloseSession();

  // What every pass reads comes first, together; what it reads rarely last.
  //
  // The session's world, which session_ keeps alive: held here too, so that
  // a pass finds the world at once; null once stopped.
  RailwayPhysics* world_;
  // Where the world's trains and the controller's committed positions lie,
  // for Prefetch only. A world keeps its trains in place for its whole life;
  // were they to move, the hint would merely miss.
  const TrainState* const trains_;
  const void* const committed_;
  // The session's LastActivity as the idle test read it last.
  std::int64_t seen_activity_;
  const std::chrono::milliseconds delay_;
  const std::uint32_t trains_count_;
  const std::int32_t idle_limit_;
  std::shared_ptr<SimulationContext> session_;  // null once stopped
  const LogSource source_;
  const SettingsSource& settings_;
};

}  // namespace keldane
