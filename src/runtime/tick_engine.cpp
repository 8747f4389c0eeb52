#include "runtime/tick_engine.h"

#include <asio/error.hpp>
#include <utility>

namespace keldane {

TickEngine::TickEngine(asio::any_io_executor executor) : timer_(std::move(executor)) {}

void TickEngine::ShareSlots(std::size_t index, const std::atomic<std::size_t>& holders,
                            TickSchedule::Pause period) {
  index_ = index;
  holders_ = &holders;
  period_ = period;
}

void TickEngine::Add(std::shared_ptr<TickSchedule::Ticker> ticker) {
  Share();
  schedule_.Add(std::move(ticker), TickSchedule::Clock::now());
  size_.store(schedule_.Size(), std::memory_order_relaxed);
  Arm();
}

void TickEngine::Share() {
  if (holders_ != nullptr) {
    schedule_.ShareSlots(index_, holders_->load(std::memory_order_relaxed), period_);
  }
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
  armed_ = false;
  Share();
  schedule_.RunDue(TickSchedule::Clock::now());
  size_.store(schedule_.Size(), std::memory_order_relaxed);
  Arm();
}

}  // namespace keldane
