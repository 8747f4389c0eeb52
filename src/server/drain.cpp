#include "server/drain.h"

#include <asio/post.hpp>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log/logger.h"
#include "metrics/counters.h"
#include "metrics/health.h"
#include "net/participant.h"
#include "session/session_registry.h"
#include "session/simulation_context.h"

namespace keldane {
namespace {

std::string SignalName(int signal_number) { return signal_number == SIGINT ? "SIGINT" : "SIGTERM"; }

// "1 session", "2 sessions".
std::string SessionCount(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " session" : " sessions");
}

// Closes the session's connections on its own executor; each handler then
// tears its session down as after any closed connection.
void CloseOnItsExecutor(std::shared_ptr<SimulationContext> session) {
  const asio::any_io_executor executor = session->Executor();
  asio::post(executor, [session = std::move(session)] {
    ServerMetrics().sessions_ended_drain.Add();
    const std::vector<std::shared_ptr<Participant>> clients = session->Clients;
    for (const std::shared_ptr<Participant>& client : clients) client->Close(Ending::GoingAway);
  });
}

}  // namespace

Drain::Drain(asio::io_context& context, asio::signal_set& signals, ConnectionBudget& budget,
             std::chrono::seconds timeout, std::function<void()> stop_accepting)
    : context_(context),
      budget_(budget),
      timeout_(timeout),
      stop_accepting_(std::move(stop_accepting)),
      signals_(signals),
      deadline_(context) {}

void Drain::Start() { WaitForSignal(); }

void Drain::WaitForSignal() {
  signals_.async_wait([this](const asio::error_code& ec, int signal_number) {
    if (ec) return;
    OnSignal(signal_number);
    // One async_wait delivers one signal, so the wait is armed again for the second and third to
    // be noticed.
    WaitForSignal();
  });
}

void Drain::OnSignal(int signal_number) {
  switch (phase_) {
    case Phase::Serving:
      Begin(signal_number);
      break;
    case Phase::Draining:
      CloseSessions("Received " + SignalName(signal_number) + " during the drain");
      break;
    case Phase::Closing:
      Finish();
      break;
    case Phase::Over:
      break;
  }
}

void Drain::Begin(int signal_number) {
  phase_ = Phase::Draining;
  started_ = std::chrono::steady_clock::now();
  Health::SetDraining();
  stop_accepting_();
  Logger::LogInfo("[Server] Received " + SignalName(signal_number) +
                  ": stopped accepting connections; draining " + SessionCount(Sessions().Count()) +
                  " for up to " + std::to_string(timeout_.count()) + " s.");

  // Even a time-out of 0 s closes nothing here: the handler runs from the loop, after Begin has
  // returned.
  deadline_.expires_after(timeout_);
  deadline_.async_wait([this](const asio::error_code& ec) {
    if (!ec) CloseSessions("Drain time-out");
  });
  // The context, not this object, is reached from the worker that gives the
  // last slot back.
  budget_.WhenEmpty(
      [this, &context = context_] { asio::post(context, [this] { CloseSessions({}); }); });
}

void Drain::CloseSessions(const std::string& reason) {
  // The deadline, the empty budget and a second signal can each lead here, and only the first
  // finds Draining. This also absorbs a deadline handler that was already queued when cancel() was
  // called.
  if (phase_ != Phase::Draining) return;
  phase_ = Phase::Closing;
  deadline_.cancel();
  const std::vector<std::shared_ptr<SimulationContext>> sessions = Sessions().Close();
  // The empty budget passes an empty reason, as nothing is then being cut short.
  if (!reason.empty() && !sessions.empty()) {
    Logger::LogInfo("[Server] " + reason + ": closing the " + SessionCount(sessions.size()) +
                    " left.");
  }
  for (const std::shared_ptr<SimulationContext>& session : sessions) CloseOnItsExecutor(session);
  Sessions().WhenEmpty([this, &context = context_] { asio::post(context, [this] { Finish(); }); });
}

void Drain::Finish() {
  // A third signal and the emptied registry can both arrive here; the second is ignored.
  if (phase_ == Phase::Over) return;
  phase_ = Phase::Over;
  char seconds[32];
  std::snprintf(seconds, sizeof(seconds), "%.1f", SecondsSinceStart());
  Logger::LogInfo(std::string("[Server] Drain complete after ") + seconds + " s; exiting.");
  // A signal wait is still pending and would keep run() from returning by itself.
  context_.stop();
}

double Drain::SecondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

}  // namespace keldane
