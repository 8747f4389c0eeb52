#pragma once

#include <string>

#include "protocol/records.h"

namespace keldane::client {

// "DIVERGING" or "STRAIGHT", as the server's log names a switch position.
const char* PositionName(bool diverging);

// A snapshot as two aligned tables, trains (id, x, y, circle) and switches
// (id, STRAIGHT/DIVERGING, x, y), under a line that says whether the world
// is running or has crashed. Coordinates are shown with two decimals.
std::string FormatSnapshot(const ClientGameStateUpdate& snapshot);

// A flag packet as a framed block that stands out in a scrolling terminal.
std::string FormatFlag(const FlagPacket& flag);

}  // namespace keldane::client
