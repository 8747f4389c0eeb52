/*
 * Admits up to burst_ lines per source in each window and counts the rest until TakeSuppressed
 * collects them.
 */
#include "log/log_rate_limiter.h"

namespace keldane {

LogRateLimiter::LogRateLimiter(std::int32_t burst) : burst_(burst) {}

bool LogRateLimiter::Admit(const LogSource& source, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto it = sources_.find(source.Name());
  if (it == sources_.end()) it = sources_.emplace(source.Name(), Held{source, Window{now}}).first;
  Window& window = it->second.window;
  // A new window leaves `suppressed` alone, so refused lines are still reported later. With a
  // burst of 3, the fourth line in a window is refused.
  if (now - window.start >= kWindow) {
    window.start = now;
    window.written = 0;
  }
  if (window.written < burst_) {
    ++window.written;
    return true;
  }
  ++window.suppressed;
  return false;
}

std::vector<std::pair<std::string, std::uint64_t>> LogRateLimiter::TakeSuppressed(
    Clock::time_point now) {
  std::vector<std::pair<std::string, std::uint64_t>> report;
  std::lock_guard lock(mutex_);
  for (auto it = sources_.begin(); it != sources_.end();) {
    Window& window = it->second.window;
    // A source with something to report stays for this pass; it is erased on a later call if it
    // has been quiet.
    if (window.suppressed > 0) {
      report.emplace_back(std::string(it->first), window.suppressed);
      window.suppressed = 0;
      ++it;
    } else if (now - window.start >= kWindow) {
      it = sources_.erase(it);
    } else {
      ++it;
    }
  }
  return report;
}

std::size_t LogRateLimiter::SourceCount() const {
  std::lock_guard lock(mutex_);
  return sources_.size();
}

}  // namespace keldane
