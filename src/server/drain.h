#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "net/connection_budget.h"

namespace keldane {

// The process's orderly end, on SIGTERM or SIGINT: stop accepting at once,
// keep serving the connections already open until none is left or the time
// allowed has passed, then close the sessions left (each logs its usual
// disconnect line) and stop the io_context, so that the caller can write out
// the log and exit. A second signal during the drain closes the sessions left
// at once; a third ends the wait for their teardown.
//
// Connections still waiting for their login are served too: they were
// accepted before the listener closed (those the kernel had queued among
// them), and a login on them opens a session like any other. The drain waits
// for them as for sessions; they still end at their login deadline.
//
// Logs one INFO line when the drain starts, one when it closes sessions
// early, and one when it is over.
//
// Used only from the io_context's thread; the budget must outlive it.
class Drain {
 public:
  // `signals`, on `context`, already takes SIGTERM and SIGINT: made before
  // the listener opens, it holds any that comes before Start.
  // `stop_accepting` closes the listener; `timeout` bounds the wait.
  Drain(asio::io_context& context, asio::signal_set& signals, ConnectionBudget& budget,
        std::chrono::seconds timeout, std::function<void()> stop_accepting);

  // Waits for the signals; the first starts the drain.
  void Start();

 private:
  enum class Phase { Serving, Draining, Closing, Over };

  void WaitForSignal();
  void OnSignal(int signal_number);
  void Begin(int signal_number);
  // Closes the sessions left, and waits for their teardown. `reason`, when
  // sessions are closed early, is logged with their number.
  void CloseSessions(const std::string& reason);
  void Finish();
  double SecondsSinceStart() const;

  asio::io_context& context_;
  ConnectionBudget& budget_;
  const std::chrono::seconds timeout_;
  const std::function<void()> stop_accepting_;
  asio::signal_set& signals_;
  asio::steady_timer deadline_;
  Phase phase_ = Phase::Serving;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace keldane
