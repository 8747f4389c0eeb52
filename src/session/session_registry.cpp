#include "session/session_registry.h"

namespace keldane {

std::shared_ptr<SimulationContext> SessionRegistry::GetOrAdd(
    const std::string& id, std::shared_ptr<SimulationContext> session) {
  std::lock_guard lock(mutex_);
  return sessions_.try_emplace(id, std::move(session)).first->second;
}

bool SessionRegistry::Remove(const std::string& id) {
  std::lock_guard lock(mutex_);
  return sessions_.erase(id) > 0;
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
