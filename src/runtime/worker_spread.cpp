#include "runtime/worker_spread.h"

#include <algorithm>
#include <cmath>

namespace keldane {

WorkerSpread::WorkerSpread(std::size_t workers) : workers_(std::max<std::size_t>(1, workers)) {}

bool WorkerSpread::Due(Clock::time_point now) const {
  return !sampled_at_ || now - *sampled_at_ >= kWindow;
}

std::size_t WorkerSpread::AwakeFor(std::size_t pending) const {
  return std::min(workers_, std::max(awake_, pending / kPendingPerWorker + 1));
}

void WorkerSpread::Sample(Clock::time_point now, std::chrono::nanoseconds cpu) {
  if (sampled_at_ && now > *sampled_at_) {
    // The work in workers' worth: one worker busy all the window is 1.
    const double busy = std::chrono::duration<double>(cpu - sampled_cpu_).count() /
                        std::chrono::duration<double>(now - *sampled_at_).count();
    const double needed =
        std::clamp(std::ceil(busy / kBusyShare), 1.0, static_cast<double>(workers_));
    awake_ = static_cast<std::size_t>(needed);
  }
  sampled_at_ = now;
  sampled_cpu_ = cpu;
}

}  // namespace keldane
