#pragma once

#include "frame.h"
#include "map_view.h"

namespace keldane::client {

// The smallest terminal the map is drawn in; a smaller one gets a note that
// says so.
inline constexpr int kMinMapWidth = 24;
inline constexpr int kMinMapHeight = 8;

// What the map is drawn on: its size in cells, and whether the terminal shows
// Unicode (braille dots and symbols) or only ASCII.
struct Canvas {
  int Width = 80;
  int Height = 24;
  bool Unicode = true;
};

// Draws the live map: a status line (session id, the latest snapshot's number
// and time, running or crashed), the three circles to scale with north up
// (braille dots, each a square of the plane), the switches at their points
// labelled by id and coloured by position, the trains as their letters with
// their trails coloured behind them, the flag in a box once it has come, the
// picked switch with the last notice, and the keys. On a small terminal it
// gives way gracefully: switch labels stay over trains and trails, the
// notice takes its line alone, and the keys line is a shorter form of
// itself. A pure function of its arguments.
Frame DrawMap(const MapView& view, const Canvas& canvas);

}  // namespace keldane::client
