#pragma once

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "server/simulation_context.h"
#include "server/stop_signal.h"

namespace keldane {

// The pause between two ticks for a TICK_RATE value: 1000 / rate ms in
// integer division. A rate below 1 is not a rate at all, and the default of
// 20 ticks per second (50 ms) applies.
std::chrono::milliseconds TickDelay(std::int32_t tick_rate);

// The session's tick loop: tests for idleness, closes any of the session's
// connections that has had a frame going out for more than WRITE_TIMEOUT
// seconds (read at start; 30 when unset or below 1), advances the world one
// step, sends the flag packet once after the first collision, and waits for
// the tick delay or the stop signal. Between ticks it is only a pending timer.
// Runs on the session's executor until the stop signal is raised or the
// session times out (then it closes the session's connections).
asio::awaitable<void> SessionPhysicsLoop(std::string session_id,
                                         std::shared_ptr<SimulationContext> session,
                                         std::shared_ptr<StopSignal> stop);

}  // namespace keldane
