#include "session/session_registry.h"

#include "metrics/counters.h"

namespace keldane {

std::shared_ptr<SimulationContext> SessionRegistry::GetOrAdd(
    const std::string& id, std::shared_ptr<SimulationContext> session) {
  std::lock_guard lock(mutex_);
  const auto [entry, added] = sessions_.try_emplace(id, std::move(session));
  if (added) ServerMetrics().sessions.Add(1);
  return entry->second;
}

bool SessionRegistry::Remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  const bool removed = sessions_.erase(id) > 0;
  if (removed) ServerMetrics().sessions.Add(-1);
  return removed;
}

std::size_t SessionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

SessionRegistry& Sessions() {
  static SessionRegistry registry;
  return registry;
}

}  // namespace keldane
