#include "session/session_ticker.h"

#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "config/settings_table.h"
#include "log/logger.h"
#include "metrics/counters.h"
#include "net/participant.h"
#include "session/broadcasts.h"

namespace keldane {
namespace {

// Asks for `bytes` of memory from `start` on, line by line.
void PrefetchBytes(const void* start, std::size_t bytes) {
  const char* at = static_cast<const char*>(start);
  for (std::size_t offset = 0; offset < bytes; offset += kCacheLineBytes)
    __builtin_prefetch(at + offset);
}

#ifdef KELDANE_TEST_FAULTS
// Builds with the tests only, and so not a row of the configuration table:
// with KELDANE_TEST_FAULT=tick-after-switch, a pass throws once a switch of
// its world is DIVERGING, so that a test can make one session's ticks fail
// and watch what follows. Read once, at the process's first pass, from the
// settings of the ticker that makes it.
constexpr TextSetting kTestFault{.name = "KELDANE_TEST_FAULT"};

void ThrowIfTestFault(const RailwayPhysics& world, const SettingsSource& settings) {
  static const bool armed = kTestFault.Read(settings) == "tick-after-switch";
  if (!armed) return;
  for (const bool diverging : world.State.IsSwitched) {
    if (diverging) throw std::runtime_error("test fault: a switch is DIVERGING");
  }
}
#endif

}  // namespace

std::chrono::milliseconds TickDelay(std::int32_t tick_rate) {
  if (tick_rate < settings::kTickRate.floor) tick_rate = settings::kTickRate.fallback;
  return std::chrono::milliseconds(1000 / tick_rate);
}

SessionTicker::SessionTicker(LogSource source, std::shared_ptr<SimulationContext> session,
                             const SettingsSource& settings)
    : world_(session->Physics.get()),
      trains_(world_->State.Trains.data()),
      committed_(&world_->Plc.CommittedStates),
      seen_activity_(session->LastActivity.load()),
      delay_(TickDelay(settings::kTickRate.Read(settings))),
      trains_count_(static_cast<std::uint32_t>(world_->State.Trains.size())),
      idle_limit_(settings::kInactiveTimeout.Read(settings)),
      session_(std::move(session)),
      source_(std::move(source)),
      settings_(settings) {}

std::optional<TickSchedule::Pause> SessionTicker::Step(TickSchedule::Clock::time_point now) {
  if (world_ == nullptr) return std::nullopt;

  if (IdleTooLong(now)) {
    std::string line = "[Session] ";
    line.append(SessionId()).append(" timed out due to inactivity. Closing connection.");
    Logger::LogInfo(source_, line);
    ServerMetrics().sessions_ended_idle_timeout.Add();
    CloseSession();
    return std::nullopt;
  }
  world_->Update();
#ifdef KELDANE_TEST_FAULTS
  ThrowIfTestFault(*world_, settings_);
#endif

  if (world_->State.IsCrash && !world_->FlagSent) {
    BroadcastFlag(*session_, settings_);
    ServerMetrics().flags_sent.Add();
    world_->FlagSent = true;
  }
  return delay_;
}

// The session's activity time only moves forward: while the one read last
// is recent enough, the session is not idle, and the time is read again only
// once that one has grown old.
bool SessionTicker::IdleTooLong(TickSchedule::Clock::time_point now) {
  if (SimulationContext::SecondsSinceActivity(seen_activity_, now) <= idle_limit_) return false;
  seen_activity_ = session_->LastActivity.load();
  return SimulationContext::SecondsSinceActivity(seen_activity_, now) > idle_limit_;
}

// What a pass reads: the world object, its trains and the version of the
// controller's committed positions. The trains and the table are found
// through addresses kept here, not through the world, so that asking for
// them does not wait for the world itself.
void SessionTicker::Prefetch() const {
  if (world_ == nullptr) return;  // stopped: the world may be gone
  // The world up to the switch positions, which a pass reads only after a commit.
  const char* const world = reinterpret_cast<const char*>(world_);
  PrefetchBytes(world, reinterpret_cast<const char*>(&world_->State.IsSwitched) - world);
  // A train's first line holds all that a tick reads of it.
  for (std::uint32_t i = 0; i < trains_count_; ++i) __builtin_prefetch(trains_ + i);
  PrefetchBytes(committed_, sizeof(SwitchTable));
}

void SessionTicker::Failed(std::string_view what) {
  if (world_ == nullptr) return;
  std::string line = "[Session] ";
  line.append(SessionId()).append(" tick failed: ").append(what).append(". Closing connection.");
  Logger::LogError(source_, line);
  ServerMetrics().sessions_ended_tick_failure.Add();
  CloseSession();
}

void SessionTicker::CloseSession() {
  std::vector<std::shared_ptr<Participant>> clients = session_->Clients;
  for (const std::shared_ptr<Participant>& client : clients) client->Close();
  Stop();
}

void SessionTicker::Stop() {
  world_ = nullptr;
  session_.reset();
}

}  // namespace keldane
