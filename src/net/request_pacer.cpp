#include "net/request_pacer.h"

#include <algorithm>

namespace keldane {

RequestPacer::RequestPacer(std::int32_t rate, std::int32_t burst, Clock::time_point now)
    : rate_(rate), burst_(burst), tokens_(burst), last_(now) {}

RequestPacer::Clock::duration RequestPacer::Take(Clock::time_point now, std::size_t bytes) {
  const std::chrono::duration<double> elapsed = now - last_;
  last_ = now;
  const auto cost =
      static_cast<double>(std::max<std::size_t>(1, (bytes + kBytesPerLine - 1) / kBytesPerLine));
  tokens_ = std::min(burst_, tokens_ + elapsed.count() * rate_) - cost;
  if (tokens_ >= 0) return Clock::duration::zero();
  // The bucket is short of this line: wait until it has refilled by as much.
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(-tokens_ / rate_));
}

}  // namespace keldane
