/*
 * Add and Wake both step the schedule, then call Arm, which keeps the one timer set no later than
 * the next pass.
 */
#include "runtime/tick_engine.h"

#include <asio/error.hpp>
#include <utility>

namespace keldane {

TickEngine::TickEngine(asio::any_io_executor executor) : timer_(std::move(executor)) {}

void TickEngine::Add(std::shared_ptr<TickSchedule::Ticker> ticker) {
  schedule_.Add(std::move(ticker), TickSchedule::Clock::now());
  Arm();
}

void TickEngine::Arm() {
  const std::optional<TickSchedule::Clock::time_point> next = schedule_.NextDue();
  if (!next || (armed_ && armed_for_ <= *next)) return;
  armed_ = true;
  armed_for_ = *next;
  timer_.expires_at(*next);  // a wait set for later ends as cancelled
  timer_.async_wait([this](const asio::error_code& ec) {
    // A replaced wait must not clear the newer one's armed_.
    if (ec != asio::error::operation_aborted) Wake();
  });
}

void TickEngine::Wake() {
  // Left set, the expired armed_for_ would make Arm return early and no wait would follow.
  armed_ = false;
  schedule_.RunDue(TickSchedule::Clock::now());
  Arm();
}

}  // namespace keldane
