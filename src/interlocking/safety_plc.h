#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "config/settings_table.h"
#include "interlocking/interlocked_world.h"
#include "interlocking/scheduler.h"
#include "interlocking/switch_table.h"
#include "log/logger.h"

namespace keldane {

// A switch request the controller turned away unseen, because the session
// already has `waiting` changes waiting for their delay, as many as
// MAX_PENDING_CHANGES allows.
struct SwitchRefusal {
  std::int32_t waiting;

  // Why, for the log: "N switch changes are already waiting for the hardware."
  std::string Reason() const;
};

// A session's simulated interlocking controller: the only way a switch changes
// position. It judges switch-change requests by its interlocking rules and
// commits accepted changes after the simulated hardware delay, writing every
// decision to the log; it answers nobody.
//
// Create it with std::make_shared: a delayed change keeps its controller alive
// (and, when it still has to be judged, its world), so a change outlives the
// connection that asked for it and still commits and logs.
//
// Threading: no lock, as for the tables and the world: requests, checks and
// the delayed commits all run on the session's executor. A check and the
// commit that follows it are still separate steps, and a change waiting for
// its delay is seen by no check.
class SafetyPLC : public std::enable_shared_from_this<SafetyPLC> {
 public:
  // `scheduler` (not null) runs the delayed commits; every line is logged as
  // caused by `source`; at most `max_pending_changes` (at least 1) changes
  // wait for their delay at once; SWITCH_DELAY is read from `settings`, which
  // outlives the controller.
  explicit SafetyPLC(std::shared_ptr<Scheduler> scheduler, LogSource source = {},
                     std::int32_t max_pending_changes = settings::kMaxPendingChanges.fallback,
                     const SettingsSource& settings = kProcessEnvironment);

  // Logs the request and schedules the change; never waits for the commit.
  // A switch flagged in VulnerableSwitches is judged now and, if the rules pass,
  // committed after the delay without a second check. Any other id is judged
  // only when the delay has passed, against the state of that moment, and
  // committed right after a passing check.
  // The delay is SWITCH_DELAY in milliseconds, read from the settings anew for
  // every request
  // (200 when unset or not a 32-bit integer). A negative delay commits at once,
  // as zero does: still later, through the scheduler, never inside this call.
  // A denial is logged and is not an error. When as many changes already wait
  // as the constructor allows, the request is refused before anything is
  // logged, and the refusal returned; otherwise returns nullopt.
  [[nodiscard]] std::optional<SwitchRefusal> RequestSwitchChange(
      std::int32_t switch_id, bool target_switched, std::shared_ptr<const InterlockedWorld> world);

  // Applies the interlocking rules to one change and returns whether it may go
  // ahead; logs the reason of a denial and changes nothing. With no world every
  // change passes. A DIVERGING change is denied while another switch is committed
  // DIVERGING (the first in ascending id order is named), then when its target
  // track holds a train. A STRAIGHT change always passes, and so does any id the
  // world does not define.
  bool PerformSafetyCheck(std::int32_t switch_id, bool target_switched,
                          const InterlockedWorld* world) const;

 private:
  // Commits after `delay` without judging again.
  void CommitAfterDelay(std::int32_t switch_id, bool target_switched,
                        std::chrono::milliseconds delay);
  // Judges against `world` after `delay` and commits if the rules pass.
  void CheckAndCommitAfterDelay(std::int32_t switch_id, bool target_switched,
                                std::chrono::milliseconds delay,
                                std::shared_ptr<const InterlockedWorld> world);

  const std::shared_ptr<Scheduler> scheduler_;
  const LogSource source_;
  const SettingsSource& settings_;
  const std::int32_t max_pending_;
  std::int32_t pending_ = 0;  // changes scheduled and not yet run

 public:
  // The tables come last, CommittedStates at the very end: a session keeps
  // its world right after its controller, and a tick reads the table's
  // version and the world together.
  //
  // Per-switch flag selecting the request path: true = judge at once; absent reads false.
  SwitchTable VulnerableSwitches;
  // Committed position of each switch: true = DIVERGING; absent reads STRAIGHT.
  SwitchTable CommittedStates;
};

}  // namespace keldane
