#include "round_cost.h"

#include "process_stats.h"

namespace keldane::bench {

void RoundCost::Measure(std::size_t requests, const std::function<void()>& round) {
  const double driver_before = OwnCpuSeconds();
  const double before = CpuSecondsExact(server_);
  const Clock::time_point start = Clock::now();
  round();
  const double wall = Seconds(Clock::now() - start);
  cpu_ += CpuSecondsExact(server_) - before - idle_rate_ * wall;
  driver_cpu_ += OwnCpuSeconds() - driver_before;
  requests_ += requests;
}

double RoundCost::MicrosecondsPerRequest() const {
  return 1e6 * cpu_ / static_cast<double>(requests_);
}

double RoundCost::DriverMicrosecondsPerRequest() const {
  return 1e6 * driver_cpu_ / static_cast<double>(requests_);
}

}  // namespace keldane::bench
