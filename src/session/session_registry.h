#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace keldane {

class SimulationContext;

// The process-wide map from session id to session: every session whose
// connection handler is still running. Safe for concurrent use by any number
// of handlers without a lock held by the caller.
class SessionRegistry {
 public:
  // Enters `session` under `id` and returns the session now registered there:
  // `session` itself, or the one found if the id was already present.
  std::shared_ptr<SimulationContext> GetOrAdd(const std::string& id,
                                              std::shared_ptr<SimulationContext> session);
  // Removes the id; true when it was registered.
  bool Remove(const std::string& id);
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<SimulationContext>> sessions_;
};

// The registry of this process, created empty before first use.
SessionRegistry& Sessions();

}  // namespace keldane
