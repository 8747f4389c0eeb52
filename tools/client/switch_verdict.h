#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/records.h"

namespace keldane::client {

// How long after asking for a switch change the client takes a snapshot that
// still shows the old position as news: the interlocking refused the change,
// or it is still waiting for its hardware delay. The server never says which,
// and the client cannot read its SWITCH_DELAY: this is the default delay,
// 200 ms, with room for a tick, a snapshot and a busy machine.
inline constexpr std::chrono::milliseconds kSwitchVerdictWait{1000};

// A switch change the operator asked for, and when. Plain data.
struct SwitchRequest {
  std::int32_t Id = 0;
  bool Diverging = false;
  std::chrono::steady_clock::time_point AskedAt;

  bool operator==(const SwitchRequest&) const = default;
};

// The position of switch `id` in `snapshot`, or nullopt when it has none.
std::optional<bool> SwitchPosition(const ClientGameStateUpdate& snapshot, std::int32_t id);

// "switch 3 is DIVERGING now": a snapshot shows the position asked for.
std::string SwitchShows(std::int32_t id, bool diverging);

// "switch 3 still STRAIGHT<after>: refused or still pending; the server log
// says which": the position asked for has not shown. `after` says how long
// the client waited, e.g. " after 2 s", or is empty.
std::string SwitchStill(std::int32_t id, bool diverging_now, std::string_view after = "");

// The line for the operator once the wait for switch `id` to go `diverging`
// is over, given its position in the last snapshot (nullopt: it has none):
// SwitchShows, SwitchStill or "there is no switch N".
std::string SwitchOutcome(std::int32_t id, bool diverging, std::optional<bool> position);

// What `snapshot`, which arrived at `now`, tells about `request`, as a line
// for the operator: SwitchShows once it shows the position asked for;
// SwitchStill once kSwitchVerdictWait has passed without; "there is no
// switch N" when it has no such switch; nullopt while the change may still
// come.
std::optional<std::string> SwitchVerdict(const SwitchRequest& request,
                                         const ClientGameStateUpdate& snapshot,
                                         std::chrono::steady_clock::time_point now);

}  // namespace keldane::client
