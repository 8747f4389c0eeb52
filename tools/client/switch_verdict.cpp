// Telling the operator whether a switch change asked for has shown.
#include "switch_verdict.h"

#include <algorithm>

#include "presentation.h"

namespace keldane::client {

// Three outcomes in one value: callers must test for nullopt before reading the bool, since false
// means straight and not missing.
std::optional<bool> SwitchPosition(const ClientGameStateUpdate& snapshot, std::int32_t id) {
  const auto found = std::find_if(snapshot.Switches.begin(), snapshot.Switches.end(),
                                  [&](const ClientSwitchState& item) { return item.Id == id; });
  if (found == snapshot.Switches.end()) return std::nullopt;
  return found->IsSwitched;
}

std::string SwitchShows(std::int32_t id, bool diverging) {
  return "switch " + std::to_string(id) + " is " + PositionName(diverging) + " now";
}

std::string SwitchStill(std::int32_t id, bool diverging_now, std::string_view after) {
  return "switch " + std::to_string(id) + " still " + PositionName(diverging_now) +
         std::string(after) + ": refused or still pending; the server log says which";
}

// The missing switch is ruled out first, because the lines after it read the optional's value.
std::string SwitchOutcome(std::int32_t id, bool diverging, std::optional<bool> position) {
  if (!position) return "there is no switch " + std::to_string(id);
  if (*position == diverging) return SwitchShows(id, diverging);
  return SwitchStill(id, *position);
}

std::optional<std::string> SwitchVerdict(const SwitchRequest& request,
                                         const ClientGameStateUpdate& snapshot,
                                         std::chrono::steady_clock::time_point now) {
  const std::optional<bool> position = SwitchPosition(snapshot, request.Id);
  // Only an existing switch that still shows the old position can be left undecided. With the wait
  // of 1000 ms, a snapshot 400 ms after the request gives nullopt and one at exactly 1000 ms gives
  // SwitchStill; the position asked for, or a missing switch, is reported at once.
  if (position && *position != request.Diverging && now - request.AskedAt < kSwitchVerdictWait) {
    return std::nullopt;
  }
  return SwitchOutcome(request.Id, request.Diverging, position);
}

}  // namespace keldane::client
