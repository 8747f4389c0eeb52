/*
 * Maps ids to shared sessions under one mutex and moves the session metric with each insert and
 * erase. Close stops further inserts, so a WhenEmpty call made after it reports an emptiness that
 * lasts.
 */
#include "session/session_registry.h"

#include <utility>

#include "metrics/counters.h"

namespace keldane {

std::shared_ptr<SimulationContext> SessionRegistry::GetOrAdd(
    const std::string& id, std::shared_ptr<SimulationContext> session) {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  const auto [entry, added] = sessions_.try_emplace(id, std::move(session));
  if (added) ServerMetrics().sessions.Add(1);
  return entry->second;
}

bool SessionRegistry::Remove(std::string_view id) {
  std::function<void()> notify;
  {
    std::lock_guard lock(mutex_);
    const auto entry = sessions_.find(id);
    if (entry == sessions_.end()) return false;
    sessions_.erase(entry);
    ServerMetrics().sessions.Add(-1);
    // Taken under the lock so that it fires once, but called after it: a callback that uses the
    // registry would deadlock on the held mutex.
    if (sessions_.empty()) notify = std::exchange(when_empty_, nullptr);
  }
  if (notify) notify();
  return true;
}

bool SessionRegistry::Contains(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return sessions_.contains(id);
}

std::size_t SessionRegistry::Count() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::vector<std::shared_ptr<SimulationContext>> SessionRegistry::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  std::vector<std::shared_ptr<SimulationContext>> sessions;
  sessions.reserve(sessions_.size());
  for (const auto& [id, session] : sessions_) sessions.push_back(session);
  return sessions;
}

void SessionRegistry::WhenEmpty(std::function<void()> notify) {
  {
    std::lock_guard lock(mutex_);
    // Test and store share one lock, or a Remove between them could empty the map and find no
    // callback.
    if (!sessions_.empty()) {
      when_empty_ = std::move(notify);
      return;
    }
    when_empty_ = nullptr;
  }
  notify();
}

SessionRegistry& Sessions() {
  // Initialised once, even when threads race to the first call.
  static SessionRegistry registry;
  return registry;
}

}  // namespace keldane
