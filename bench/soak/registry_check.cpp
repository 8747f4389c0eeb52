/*
 * Keeps only unmatched events: the first of a ticket's two events is stored and the second erases
 * it, so memory stays bounded by the tickets still waiting for their counterpart.
 */
#include "registry_check.h"

#include <algorithm>

namespace keldane::bench {

void RegistryCheck::Closed(const std::string& ticket, Clock::time_point when) {
  if (removed_first_.erase(ticket) == 0) closed_.emplace(ticket, when);
}

void RegistryCheck::Removed(const std::string& ticket) {
  if (closed_.erase(ticket) == 0) removed_first_.insert(ticket);
}

int RegistryCheck::Lingering(Clock::time_point now) const {
  return static_cast<int>(std::count_if(closed_.begin(), closed_.end(), [&](const auto& entry) {
    return now - entry.second > kRemovalGrace;
  }));
}

}  // namespace keldane::bench
