/*
 * Sorts log lines as they arrive into a short tail, removed session ids and complaints, all behind
 * one mutex. Removed ids are handed over once; the other two are returned as copies, so callers
 * read them without the lock.
 */
#include "server_log_follower.h"

#include <utility>

#include "server_log.h"

namespace keldane::bench {

void ServerLogFollower::OnLine(std::string_view line) {
  using namespace harness;
  std::lock_guard lock(mutex_);
  last_.emplace_back(line);
  if (last_.size() > kLastLines) last_.pop_front();
  if (line.starts_with(kSessionRemovedStart) && line.ends_with(kSessionRemovedEnd)) {
    line.remove_prefix(kSessionRemovedStart.size());
    line.remove_suffix(kSessionRemovedEnd.size());
    removed_.emplace_back(line);
  } else if (line.starts_with(kWarnLines) || line.starts_with(kErrorLines)) {
    complaints_.emplace_back(line);
  }
}

std::vector<std::string> ServerLogFollower::TakeRemoved() {
  std::lock_guard lock(mutex_);
  // Swapping under the lock puts an id logged meanwhile into the next batch, neither lost nor
  // repeated.
  return std::exchange(removed_, {});
}

std::vector<std::string> ServerLogFollower::Complaints() const {
  std::lock_guard lock(mutex_);
  return complaints_;
}

std::deque<std::string> ServerLogFollower::LastLines() const {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace keldane::bench
