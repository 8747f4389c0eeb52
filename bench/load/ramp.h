#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process_stats.h"
#include "train_travel.h"

namespace keldane::bench {

// How fast one batch of logins went.
struct LoginFigures {
  double per_second = 0;
  double p99_ms = 0;
};

// The clients of the ramp, from 127.0.0.1 and up (200 an address, see
// source_address.h; a ramp that is one of several drivers' numbers its
// clients from `first_client` on, so that each has addresses of its own), split into one group per
// CPU, each group with its own epoll loop run by a thread of its own while the clients log in or
// poll, so that the driver never waits on one core while the server could use it. It logs more of
// them in at each step, and has them ask for snapshots one at a time, two in one write, or all at a
// set pace, timing every answer and following train A in each session's snapshots. An answer is
// told by its first bytes; only the snapshots that train A's travel needs are decoded. Every wait
// has a deadline; a failure (a connection refused or closed, an answer that does not come) throws
// std::runtime_error. The clients close when it goes. Its operations are called by one thread.
class Ramp {
 public:
  // `loops`: the epoll loops the clients are spread over, a thread each.
  Ramp(std::uint16_t port, std::size_t loops, std::size_t first_client = 0);
  ~Ramp();
  Ramp(const Ramp&) = delete;
  Ramp& operator=(const Ramp&) = delete;

  // Logs clients in, in rounds of 100 per group (connected, then all sent
  // their login), each round answered before the next, until `sessions` are
  // logged in.
  LoginFigures LogInUpTo(int sessions);

  // Asks `count` sessions for a snapshot one at a time, each request sent
  // when the last answer has arrived; the round trips.
  std::vector<Clock::duration> PollOneAtATime(int count);

  // Sends `count` sessions, one at a time, two snapshot requests in one
  // write; the time from the write to the second answer, for each.
  std::vector<Clock::duration> PollPipelinedPairs(int count);

  // Every session asks once each `period`, at its own moment of it, for
  // `window`; then the answers still due are awaited (a few seconds at most).
  // A session whose last answer is not in when its turn comes skips the
  // turn. Adds the round trips to `latencies`; returns how many turns were
  // skipped. Train A is followed afresh.
  int Poll(Clock::duration period, Clock::duration window, std::vector<Clock::duration>& latencies);

  // The ticks a second each session achieved over the last Poll, for those
  // whose snapshots span long enough.
  std::vector<double> TicksPerSecond() const;

  // Requests still waiting for their answer.
  std::size_t Awaiting() const;

  // Threads the driver polls with: one per CPU.
  std::size_t Loops() const { return groups_.size(); }

 private:
  class Group;

  std::vector<std::unique_ptr<Group>> groups_;
  std::size_t clients_ = 0;  // client i is in group i % groups_.size()
};

}  // namespace keldane::bench
