#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "map_view.h"

namespace keldane::client {

// The keys of the live map as its bottom line lists them: the whole line
// first, then ever shorter forms for narrower terminals. The shortest fits
// the smallest map (kMinMapWidth less the line's margin).
inline constexpr std::array<std::string_view, 4> kMapKeyLines = {
    "q quit  u update  p pause  n/N cycle  1-6 -1..-6 pick  space toggle",
    "q quit u update p pause n/N cycle [-]1-6 pick space toggle",
    "q quit u upd p pause n/N [-]1-6 space",
    "q u p n/N [-]1-6 space",
};

// What a key press asks of the server.
struct KeyAction {
  enum class Kind { None, Quit, Snapshot, SetSwitch };
  Kind What = Kind::None;
  std::int32_t SwitchId = 0;  // SetSwitch: the switch
  bool Diverging = false;     // SetSwitch: the position to ask for

  bool operator==(const KeyAction&) const = default;
};

// Handles one key of the live map: q quits; u asks for a snapshot now; p
// pauses or resumes polling; n or tab picks the next switch of the latest
// snapshot and N the one before; a digit picks the switch with that id, the
// negative one after '-'; space, t or enter asks for the picked switch's other
// position. Updates the view's picked switch, pause and notice accordingly.
KeyAction PressKey(char key, MapView& view);

}  // namespace keldane::client
