#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace keldane {

class SimulationContext;

// The process-wide map from session id to session: every session whose
// connection handler is still running. Safe for concurrent use by any number
// of handlers without a lock held by the caller.
//
// When the process ends its drain it closes the registry: from then on no
// session is added, and the sessions left are handed out to be closed.
class SessionRegistry {
 public:
  // Enters `session` under `id` and returns the session now registered there:
  // `session` itself, or the one found if the id was already present. Once
  // the registry is closed, adds nothing and returns null.
  std::shared_ptr<SimulationContext> GetOrAdd(const std::string& id,
                                              std::shared_ptr<SimulationContext> session);
  // Removes the id; true when it was registered.
  bool Remove(std::string_view id);
  bool Contains(std::string_view id) const;
  std::size_t Count() const;

  // Closes the registry to new sessions and returns every session in it.
  // They stay registered until their handlers remove them.
  std::vector<std::shared_ptr<SimulationContext>> Close();

  // Calls `notify` once no session is registered: at once, on the calling
  // thread, when none is; otherwise on the thread of the Remove that empties
  // the registry, outside its mutex. One wait at a time: a later call
  // replaces a waiting one, which is then dropped without being called.
  void WhenEmpty(std::function<void()> notify);

 private:
  // Hashes ids as text, so that a view of an id finds its entry.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };

  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<SimulationContext>, IdHash, std::equal_to<>>
      sessions_;
  bool closed_ = false;               // guarded by mutex_
  std::function<void()> when_empty_;  // guarded by mutex_
};

// The registry of this process, created empty before first use.
SessionRegistry& Sessions();

}  // namespace keldane
