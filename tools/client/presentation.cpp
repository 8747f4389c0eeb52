// How snapshots and flag packets are shown to the operator.
#include "presentation.h"

#include <cstdarg>
#include <cstdio>

#include "simulation/level.h"

namespace keldane::client {
namespace {

// Ordered by circle number, starting at 1, so circle n is found at index n - 1.
constexpr const char* kCircleNames[] = {"inner", "middle", "outer"};

// Appends at most 159 characters per call; vsnprintf cuts off the rest, including a newline at the
// end. The attribute lets the compiler check the arguments against the format.
[[gnu::format(printf, 2, 3)]] void AppendFormatted(std::string& out, const char* format, ...) {
  char line[160];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(line, sizeof(line), format, arguments);
  va_end(arguments);
  out += line;
}

// A train on no circle gives "-", and circle 1 gives "1 (inner)". The number must lie within 1 to
// 3 to index the names.
std::string CircleText(const ClientTrainState& train) {
  const std::optional<int> circle = level::CircleOf(train.X, train.Y);
  if (!circle) return "-";
  return std::to_string(*circle) + " (" + kCircleNames[*circle - 1] + ")";
}

}  // namespace

const char* PositionName(bool diverging) { return diverging ? "DIVERGING" : "STRAIGHT"; }

std::string FormatSnapshot(const ClientGameStateUpdate& snapshot) {
  std::string out = snapshot.IsCriticalFailure
                        ? "World: CRASHED - the trains have collided; the world is frozen\n"
                        : "World: running\n";
  AppendFormatted(out, "Trains\n  %4s %9s %9s  %s\n", "ID", "X", "Y", "CIRCLE");
  for (const ClientTrainState& train : snapshot.Trains) {
    // The temporary string from CircleText lives until the whole call ends, so its c_str() stays
    // valid while it is formatted.
    AppendFormatted(out, "  %4d %9.2f %9.2f  %s\n", train.Id, train.X, train.Y,
                    CircleText(train).c_str());
  }
  // The widths repeat those of the rows below and must change together with them; 9 just fits
  // DIVERGING.
  AppendFormatted(out, "Switches\n  %4s  %-9s %9s %9s\n", "ID", "POSITION", "X", "Y");
  for (const ClientSwitchState& item : snapshot.Switches) {
    AppendFormatted(out, "  %4d  %-9s %9.2f %9.2f\n", item.Id, PositionName(item.IsSwitched),
                    item.X, item.Y);
  }
  return out;
}

// Only an absent field gets a placeholder; an empty one is shown empty. The leading newline keeps
// the frame off a line already begun.
std::string FormatFlag(const FlagPacket& flag) {
  const std::string rule(64, '*');
  return "\n" + rule + "\n*** FLAG RECEIVED: " + flag.Message.value_or("(no message)") + "\n*** " +
         flag.Flag.value_or("(no flag text)") + "\n" + rule + "\n\n";
}

}  // namespace keldane::client
