#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace keldane::bench {

// The server's log as the soak needs it: the ids of removed sessions, every
// WARN and ERROR line, and the last few lines. Fed by the server's reader
// thread (OnLine), read by the soak's. Thread-safe.
class ServerLogFollower {
 public:
  void OnLine(std::string_view line);

  // The ids removed since the last call.
  std::vector<std::string> TakeRemoved();
  // Every WARN and ERROR line so far.
  std::vector<std::string> Complaints() const;
  // The last 20 lines.
  std::deque<std::string> LastLines() const;

 private:
  static constexpr std::size_t kLastLines = 20;

  mutable std::mutex mutex_;
  std::deque<std::string> last_;         // guarded by mutex_
  std::vector<std::string> removed_;     // guarded by mutex_
  std::vector<std::string> complaints_;  // guarded by mutex_
};

}  // namespace keldane::bench
