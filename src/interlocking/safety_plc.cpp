#include "interlocking/safety_plc.h"

#include <algorithm>
#include <string>
#include <utility>

#include "config/settings.h"
#include "log/logger.h"

namespace keldane {
namespace {

constexpr std::int32_t kDefaultSwitchDelayMs = 200;
constexpr std::int32_t kDefaultMaxPendingChanges = 256;

const char* PositionName(bool switched) { return switched ? "DIVERGING" : "STRAIGHT"; }

// "[PLC] Switch N committed to POSITION" followed by `ending`.
std::string CommitLine(std::int32_t switchId, bool targetSwitched, const char* ending) {
  return "[PLC] Switch " + std::to_string(switchId) + " committed to " +
         PositionName(targetSwitched) + ending;
}

}  // namespace

SafetyPLC::SafetyPLC(std::shared_ptr<Scheduler> scheduler, LogSource source)
    : scheduler_(std::move(scheduler)), source_(std::move(source)) {}

TooManyPendingChanges::TooManyPendingChanges(std::int32_t limit)
    : std::runtime_error(std::to_string(limit) +
                         " switch changes are already waiting for the hardware.") {}

void SafetyPLC::RequestSwitchChange(std::int32_t switchId, bool targetSwitched,
                                    std::shared_ptr<const InterlockedWorld> world) {
  if (const std::int32_t limit =
          PositiveIntSetting("MAX_PENDING_CHANGES", kDefaultMaxPendingChanges);
      pending_ >= limit) {
    throw TooManyPendingChanges(limit);
  }
  const std::string id = std::to_string(switchId);
  Logger::LogInfo(source_,
                  "[PLC] Received Request: Switch " + id + " -> " + PositionName(targetSwitched));

  const bool checkNow = VulnerableSwitches.Get(switchId);
  // A negative delay is treated as zero: the change commits as soon as the
  // scheduler gets to it.
  const std::chrono::milliseconds delay(
      std::max(0, IntSetting("SWITCH_DELAY", kDefaultSwitchDelayMs)));

  if (checkNow) {
    if (!PerformSafetyCheck(switchId, targetSwitched, world.get())) return;
    Logger::LogInfo(
        source_, "[PLC] Safety Check Passed for Switch " + id + ". Scheduling hardware delay...");
    CommitAfterDelay(switchId, targetSwitched, delay);
  } else {
    Logger::LogInfo(source_, "[PLC] Scheduling hardware processing for Switch " + id + "...");
    CheckAndCommitAfterDelay(switchId, targetSwitched, delay, std::move(world));
  }
}

bool SafetyPLC::PerformSafetyCheck(std::int32_t switchId, bool targetSwitched,
                                   const InterlockedWorld* world) const {
  if (world == nullptr) return true;

  if (targetSwitched) {
    if (const std::optional<std::int32_t> active = CommittedStates.FirstTrueExcept(switchId)) {
      Logger::LogInfo(source_, "[PLC] Safety Interlock: Single Signal Rule Violation. Switch " +
                                   std::to_string(*active) + " is already Active. Request Denied.");
      return false;
    }
  }

  const std::optional<SwitchRoute> route = world->GetSwitchRoute(switchId);
  if (!route) return true;

  const std::int32_t targetTrack = targetSwitched ? route->TargetTrackId : route->TriggerTrackId;
  if (targetTrack == route->TriggerTrackId) return true;

  if (world->IsTrackOccupied(targetTrack)) {
    Logger::LogInfo(source_, "[PLC] Safety Interlock: Target Track " + std::to_string(targetTrack) +
                                 " is OCCUPIED. Request Denied.");
    return false;
  }
  return true;
}

void SafetyPLC::CommitAfterDelay(std::int32_t switchId, bool targetSwitched,
                                 std::chrono::milliseconds delay) {
  ++pending_;
  scheduler_->ScheduleAfter(delay, [self = shared_from_this(), switchId, targetSwitched] {
    --self->pending_;
    try {
      self->CommittedStates.Set(switchId, targetSwitched);
      Logger::LogInfo(self->source_, CommitLine(switchId, targetSwitched, " (after delay)."));
    } catch (...) {
      // A failing commit ends alone and reports to nobody.
    }
  });
}

void SafetyPLC::CheckAndCommitAfterDelay(std::int32_t switchId, bool targetSwitched,
                                         std::chrono::milliseconds delay,
                                         std::shared_ptr<const InterlockedWorld> world) {
  ++pending_;
  scheduler_->ScheduleAfter(
      delay, [self = shared_from_this(), switchId, targetSwitched, world = std::move(world)] {
        --self->pending_;
        try {
          if (!self->PerformSafetyCheck(switchId, targetSwitched, world.get())) return;
          self->CommittedStates.Set(switchId, targetSwitched);
          Logger::LogInfo(self->source_, CommitLine(switchId, targetSwitched, "."));
        } catch (...) {
          // A failing check or commit ends alone and reports to nobody.
        }
      });
}

}  // namespace keldane
