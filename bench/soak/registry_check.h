#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

#include "process_stats.h"

namespace keldane::bench {

// Matches the closing of each session's connection with its removal from the
// server's registry, whichever is seen first. Used by one thread.
class RegistryCheck {
 public:
  // A session whose connection closes is out of the registry by then.
  static constexpr auto kRemovalGrace = std::chrono::seconds(10);

  void Closed(const std::string& ticket, Clock::time_point when);
  void Removed(const std::string& ticket);

  // Sessions whose connection has been gone longer than the grace.
  int Lingering(Clock::time_point now) const;
  // Sessions whose connection is gone but which are still registered.
  std::size_t Open() const { return closed_.size(); }

 private:
  std::map<std::string, Clock::time_point> closed_;
  std::set<std::string> removed_first_;
};

}  // namespace keldane::bench
