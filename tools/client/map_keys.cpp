// Keys of the live map.
#include "map_keys.h"

#include <algorithm>
#include <string>

#include "presentation.h"

namespace keldane::client {
namespace {

// Until a snapshot has come this gives an empty static list, so the callers can search it without
// testing for a missing snapshot. Otherwise the reference points into view.Snapshot and holds only
// until that is replaced.
const std::vector<ClientSwitchState>& Switches(const MapView& view) {
  static const std::vector<ClientSwitchState> kNone;
  return view.Snapshot ? view.Snapshot->Switches : kNone;
}

// The switch `step` places after the picked one in snapshot order, going
// round; the first (or last) when none is picked.
void Cycle(MapView& view, int step) {
  const std::vector<ClientSwitchState>& switches = Switches(view);
  if (switches.empty()) return;
  const auto picked = std::find_if(switches.begin(), switches.end(), [&](const auto& item) {
    return view.Selected && item.Id == *view.Selected;
  });
  const int count = static_cast<int>(switches.size());
  // This start index also serves when the picked id is no longer in the latest snapshot.
  int index = step > 0 ? 0 : count - 1;
  if (picked != switches.end()) {
    // Adding count keeps the remainder from going negative when stepping back: with 12 switches,
    // from index 0, (0 - 1 + 12) % 12 is 11, the last.
    index = (static_cast<int>(picked - switches.begin()) + step + count) % count;
  }
  view.Selected = switches[static_cast<std::size_t>(index)].Id;
}

// An id the latest snapshot lacks leaves the earlier pick in place and only sets the notice.
void Pick(MapView& view, std::int32_t id) {
  const std::vector<ClientSwitchState>& switches = Switches(view);
  if (std::none_of(switches.begin(), switches.end(), [&](const auto& s) { return s.Id == id; })) {
    view.Notice = "there is no switch " + std::to_string(id);
    return;
  }
  view.Selected = id;
}

// Only builds the request and the notice. The snapshot is left alone, so the map keeps showing the
// old position until a later snapshot brings the new one.
KeyAction Toggle(MapView& view) {
  if (!view.Selected) {
    view.Notice = "pick a switch first";
    return {};
  }
  const std::vector<ClientSwitchState>& switches = Switches(view);
  const auto picked = std::find_if(switches.begin(), switches.end(),
                                   [&](const auto& item) { return item.Id == *view.Selected; });
  if (picked == switches.end()) return {};
  const bool diverging = !picked->IsSwitched;
  view.Notice = "asked for switch " + std::to_string(picked->Id) + " to go " +
                PositionName(diverging) + "; the interlocking decides";
  return {KeyAction::Kind::SetSwitch, picked->Id, diverging};
}

}  // namespace

KeyAction PressKey(char key, MapView& view) {
  const bool minus = view.MinusTyped;
  // A '-' counts for the very next key only: the flag is cleared before the key is looked at, so
  // any key other than a digit cancels it.
  view.MinusTyped = false;
  if (key >= '0' && key <= '9') {
    view.Notice.clear();
    // After '-', the key '3' picks -3; '0' gives 0 either way.
    Pick(view, minus ? -(key - '0') : key - '0');
    return {};
  }
  switch (key) {
    case 'q':
    case 'Q':
      return {KeyAction::Kind::Quit};
    case 'u':
      return {KeyAction::Kind::Snapshot};
    case 'p':
      view.Paused = !view.Paused;
      view.Notice = view.Paused ? "polling paused: u asks for one snapshot, p resumes" : "";
      return {};
    case 'n':
    case '\t':
      view.Notice.clear();
      Cycle(view, +1);
      return {};
    case 'N':
      view.Notice.clear();
      Cycle(view, -1);
      return {};
    case '-':
      // A second '-' in a row takes the first one back.
      view.MinusTyped = !minus;
      return {};
    case ' ':
    case 't':
    case '\r':
    case '\n':
      return Toggle(view);
    default:
      return {};
  }
}

}  // namespace keldane::client
