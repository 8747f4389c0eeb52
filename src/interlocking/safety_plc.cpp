#include "interlocking/safety_plc.h"

#include <algorithm>
#include <string>
#include <utility>

#include "config/settings_table.h"
#include "log/log_message.h"
#include "log/logger.h"
#include "metrics/counters.h"

namespace keldane {
namespace {

const char* PositionName(bool switched) { return switched ? "DIVERGING" : "STRAIGHT"; }

// Logs "[PLC] Switch N committed to POSITION" followed by `ending`.
void LogCommit(const LogSource& source, std::int32_t switch_id, bool target_switched,
               std::string_view ending) {
  LogMessage line;
  line << "[PLC] Switch " << switch_id << " committed to " << PositionName(target_switched)
       << ending;
  Logger::LogInfo(source, line.Text());
}

}  // namespace

std::string SwitchRefusal::Reason() const {
  return std::to_string(waiting) + " switch changes are already waiting for the hardware.";
}

SafetyPLC::SafetyPLC(std::shared_ptr<Scheduler> scheduler, LogSource source,
                     std::int32_t max_pending_changes, const SettingsSource& settings)
    : scheduler_(std::move(scheduler)),
      source_(std::move(source)),
      settings_(settings),
      max_pending_(max_pending_changes) {}

std::optional<SwitchRefusal> SafetyPLC::RequestSwitchChange(
    std::int32_t switch_id, bool target_switched, std::shared_ptr<const InterlockedWorld> world) {
  if (pending_ >= max_pending_) {
    ServerMetrics().switch_changes_denied.Add();
    return SwitchRefusal{max_pending_};
  }
  {
    LogMessage line;
    line << "[PLC] Received Request: Switch " << switch_id << " -> "
         << PositionName(target_switched);
    Logger::LogInfo(source_, line.Text());
  }

  const bool check_now = VulnerableSwitches.Get(switch_id);
  // A negative delay is treated as zero: the change commits as soon as the
  // scheduler gets to it.
  const std::chrono::milliseconds delay(std::max(0, settings::kSwitchDelay.Read(settings_)));

  LogMessage line;
  if (check_now) {
    if (!PerformSafetyCheck(switch_id, target_switched, world.get())) return std::nullopt;
    line << "[PLC] Safety Check Passed for Switch " << switch_id
         << ". Scheduling hardware delay...";
    Logger::LogInfo(source_, line.Text());
    CommitAfterDelay(switch_id, target_switched, delay);
  } else {
    line << "[PLC] Scheduling hardware processing for Switch " << switch_id << "...";
    Logger::LogInfo(source_, line.Text());
    CheckAndCommitAfterDelay(switch_id, target_switched, delay, std::move(world));
  }
  return std::nullopt;
}

bool SafetyPLC::PerformSafetyCheck(std::int32_t switch_id, bool target_switched,
                                   const InterlockedWorld* world) const {
  if (world == nullptr) return true;

  if (target_switched) {
    // The switch itself is left out of the search, so repeating DIVERGING on a switch that already
    // has it is no conflict. With switch 3 committed DIVERGING, a request for 3 passes this rule,
    // while one for 7 is denied and names 3.
    if (const std::optional<std::int32_t> active = CommittedStates.FirstTrueExcept(switch_id)) {
      LogMessage line;
      line << "[PLC] Safety Interlock: Single Signal Rule Violation. Switch " << *active
           << " is already Active. Request Denied.";
      Logger::LogInfo(source_, line.Text());
      ServerMetrics().switch_changes_denied.Add();
      return false;
    }
  }

  const std::optional<SwitchRoute> route = world->GetSwitchRoute(switch_id);
  if (!route) return true;

  // A STRAIGHT change gets the trigger track and so returns at the next test. Occupancy is looked
  // up only for a DIVERGING change whose two tracks differ: with trigger 4 and target 9, track 9
  // is tested.
  const std::int32_t target_track = target_switched ? route->TargetTrackId : route->TriggerTrackId;
  if (target_track == route->TriggerTrackId) return true;

  if (world->IsTrackOccupied(target_track)) {
    LogMessage line;
    line << "[PLC] Safety Interlock: Target Track " << target_track
         << " is OCCUPIED. Request Denied.";
    Logger::LogInfo(source_, line.Text());
    ServerMetrics().switch_changes_denied.Add();
    return false;
  }
  return true;
}

void SafetyPLC::CommitAfterDelay(std::int32_t switch_id, bool target_switched,
                                 std::chrono::milliseconds delay) {
  ++pending_;
  scheduler_->ScheduleAfter(delay, [self = shared_from_this(), switch_id, target_switched] {
    // Given back before the commit and outside the try block, so a commit that throws still frees
    // its slot.
    --self->pending_;
    try {
      self->CommittedStates.Set(switch_id, target_switched);
      // Reached only if Set did not throw. A change to the position the switch already holds
      // counts as committed too, although Set then leaves the table as it was.
      ServerMetrics().switch_changes_committed.Add();
      LogCommit(self->source_, switch_id, target_switched, " (after delay).");
    } catch (...) {
      // A failing commit ends alone and reports to nobody.
    }
  });
}

void SafetyPLC::CheckAndCommitAfterDelay(std::int32_t switch_id, bool target_switched,
                                         std::chrono::milliseconds delay,
                                         std::shared_ptr<const InterlockedWorld> world) {
  ++pending_;
  scheduler_->ScheduleAfter(
      delay, [self = shared_from_this(), switch_id, target_switched, world = std::move(world)] {
        --self->pending_;
        try {
          // Check and commit follow each other within one task. When DIVERGING changes for two
          // switches wait together, the one that runs second is judged after the first has
          // committed. A denial returns with the slot already given back.
          if (!self->PerformSafetyCheck(switch_id, target_switched, world.get())) return;
          self->CommittedStates.Set(switch_id, target_switched);
          ServerMetrics().switch_changes_committed.Add();
          LogCommit(self->source_, switch_id, target_switched, ".");
        } catch (...) {
          // A failing check or commit ends alone and reports to nobody.
        }
      });
}

}  // namespace keldane
