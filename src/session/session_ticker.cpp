#include "session/session_ticker.h"

#include <cstdint>

#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/counters.h"
#include "net/connection.h"
#include "session/broadcasts.h"

namespace keldane {
namespace {

// The processor's cache line, the unit in which memory is prefetched.
constexpr std::size_t kCacheLine = 64;

// How often a session looks for connections that do not take their frames.
constexpr std::chrono::seconds kStallCheckInterval{1};

// Asks for `bytes` of memory from `start` on, line by line.
void PrefetchBytes(const void* start, std::size_t bytes) {
  const char* at = static_cast<const char*>(start);
  for (std::size_t offset = 0; offset < bytes; offset += kCacheLine)
    __builtin_prefetch(at + offset);
}

// A client that has not taken a frame within the limit is closed, as if the
// write had failed; its handler's read then fails and the teardown runs.
void CloseStalledClients(const SimulationContext& session, std::chrono::seconds limit,
                         Connection::Clock::time_point now) {
  for (const std::shared_ptr<Connection>& client : session.Clients) {
    if (client->WriteStalled(limit, now)) {
      ServerMetrics().write_timeouts.Add();
      ServerMetrics().sessions_ended_write_timeout.Add();
      client->Close();
    }
  }
}

}  // namespace

std::chrono::milliseconds TickDelay(std::int32_t tick_rate) {
  if (tick_rate < settings::kTickRate.floor) tick_rate = settings::kTickRate.fallback;
  return std::chrono::milliseconds(1000 / tick_rate);
}

SessionTicker::SessionTicker(LogSource source, std::shared_ptr<SimulationContext> session,
                             std::chrono::seconds write_timeout)
    : session_(std::move(session)),
      world_(session_->Physics.get()),
      trains_(world_->State.Trains.data()),
      committed_(&world_->Plc.CommittedStates),
      trains_bytes_(static_cast<std::uint32_t>(world_->State.Trains.size() * sizeof(TrainState))),
      idle_limit_(settings::kInactiveTimeout.Read()),
      delay_(TickDelay(settings::kTickRate.Read())),
      write_limit_(write_timeout),
      source_(std::move(source)) {}

std::optional<TickSchedule::Pause> SessionTicker::Step(TickSchedule::Clock::time_point now) {
  if (!session_) return std::nullopt;

  if (session_->SecondsSinceLastActivity(now) > idle_limit_) {
    std::string line = "[Session] ";
    line.append(SessionId()).append(" timed out due to inactivity. Closing connection.");
    Logger::LogInfo(source_, line);
    ServerMetrics().sessions_ended_idle_timeout.Add();
    std::vector<std::shared_ptr<Connection>> clients = session_->Clients;
    for (const std::shared_ptr<Connection>& client : clients) client->Close();
    session_.reset();
    return std::nullopt;
  }
  if (now >= next_stall_check_) {
    CloseStalledClients(*session_, write_limit_, now);
    next_stall_check_ = now + kStallCheckInterval;
  }

  world_->Update();

  if (world_->State.IsCrash && !world_->FlagSent) {
    BroadcastFlag(*session_);
    ServerMetrics().flags_sent.Add();
    world_->FlagSent = true;
  }
  return delay_;
}

// What a pass reads: the session's activity time, the world object, its
// trains and the version of the controller's committed positions. The
// trains and the table are found through addresses kept here, not through
// the world, so that asking for them does not wait for the world itself.
void SessionTicker::Prefetch() const {
  if (!session_) return;  // stopped: the world may be gone
  __builtin_prefetch(&session_->LastActivity);
  // The world up to the switch positions, which a pass reads only after a commit.
  const char* const world = reinterpret_cast<const char*>(world_);
  PrefetchBytes(world, reinterpret_cast<const char*>(&world_->State.IsSwitched) - world);
  PrefetchBytes(trains_, trains_bytes_);
  PrefetchBytes(committed_, sizeof(SwitchTable));
}

void SessionTicker::Stop() { session_.reset(); }

}  // namespace keldane
