#pragma once

#include <cstddef>
#include <cstdint>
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

// The clients of the ramp, all from 127.0.0.1 on one thread: it logs more of
// them in at each step, and has them ask for snapshots one at a time or all
// at a set pace, timing every answer and following train A in each session's
// snapshots. Every wait has a deadline; a failure (a connection refused or
// closed, an answer that does not come) throws std::runtime_error. The
// clients close when it goes. Used by one thread.
class Ramp {
 public:
  explicit Ramp(std::uint16_t port);
  ~Ramp();
  Ramp(const Ramp&) = delete;
  Ramp& operator=(const Ramp&) = delete;

  // Logs clients in, in rounds of 100 (connected, then all sent their login),
  // each round answered before the next, until `sessions` are logged in.
  LoginFigures LogInUpTo(int sessions);

  // Asks `count` sessions for a snapshot one at a time, each request sent
  // when the last answer has arrived; the round trips.
  std::vector<Clock::duration> PollOneAtATime(int count);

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
  std::size_t Awaiting() const { return awaiting_; }

 private:
  // One logged-in client: its socket, what it has read but not yet split into
  // lines, its request in flight, and train A's travel.
  struct Client {
    int fd = -1;
    std::string buffer;
    Clock::time_point sent;
    bool awaiting = false;
    TrainTravel train_a;
  };

  void Send(Client& client, const std::string& frame);
  // Reads what `client` has been sent and takes the answers in it; false
  // when the server closed the connection.
  bool Receive(Client& client, Clock::time_point now, std::vector<Clock::duration>& latencies);
  // Waits up to `wait` for answers and takes those that came.
  void Pump(Clock::duration wait, std::vector<Clock::duration>& latencies);
  // Waits until no client awaits an answer; false when `deadline` came first.
  bool AwaitAnswers(std::vector<Clock::duration>& latencies, Clock::time_point deadline);

  const std::uint16_t port_;
  const std::string login_;
  const std::string request_;
  int epoll_ = -1;
  std::vector<Client> clients_;
  std::size_t awaiting_ = 0;  // clients with a request in flight
};

}  // namespace keldane::bench
