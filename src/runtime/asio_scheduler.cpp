#include "runtime/asio_scheduler.h"

#include <asio/steady_timer.hpp>
#include <memory>

namespace keldane {

void AsioScheduler::ScheduleAfter(std::chrono::milliseconds delay, std::function<void()> task) {
  // The timer owns itself through the handler until it fires; nothing cancels
  // it, so a waiting change always runs, whatever became of its session.
  auto timer = std::make_shared<asio::steady_timer>(executor_, delay);
  timer->async_wait([timer, task = std::move(task)](const asio::error_code&) { task(); });
}

}  // namespace keldane
