// Drawing the live map into a frame of cells.
#include "map_drawing.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "map_keys.h"
#include "presentation.h"
#include "simulation/level.h"
#include "text/unicode.h"

namespace keldane::client {
namespace {

// Columns kept free left and right of the outer circle for switch labels.
constexpr int kLabelColumns = 3;
// Braille gives each cell two columns and four rows of dots; with cells about
// twice as tall as wide, a dot is about square.
constexpr int kDotsAcross = 2;
constexpr int kDotsDown = 4;

int TextWidth(std::string_view utf8) {
  int width = 0;
  while (!utf8.empty()) {
    utf8.remove_prefix(DecodeUtf8Character(utf8, /*at_end=*/true).length);
    ++width;
  }
  return width;
}

// Maps plane points to dots of the map area and dots to cells: the outer
// circle fills the area's height or width, whichever is tighter, centred, with
// the plane's y axis pointing up.
class Projection {
 public:
  Projection(int width, int top, int rows) {
    const double outer = level::kTrackRadii.back();
    const int dots_across = (width - 2 * kLabelColumns) * kDotsAcross - 1;
    const int dots_down = rows * kDotsDown - 1;
    scale_ = std::min(dots_across, dots_down) / (2 * outer);
    center_x_ = width * kDotsAcross / 2.0;
    center_y_ = top * kDotsDown + rows * kDotsDown / 2.0;
  }

  // The dot (column, row) of the whole frame that holds the point.
  std::pair<int, int> Dot(double x, double y) const {
    return {static_cast<int>(std::floor(center_x_ + (x - level::kCenterX) * scale_)),
            static_cast<int>(std::floor(center_y_ - (y - level::kCenterY) * scale_))};
  }

  // The cell (column, row) that holds the point.
  std::pair<int, int> CellOf(double x, double y) const {
    const auto [column, row] = Dot(x, y);
    return {FloorDiv(column, kDotsAcross), FloorDiv(row, kDotsDown)};
  }

  // Dots per plane unit.
  double Scale() const { return scale_; }

 private:
  static int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

  double scale_ = 1;
  double center_x_ = 0;
  double center_y_ = 0;
};

// The braille dots set in each cell, drawn into the frame at the end.
class DotLayer {
 public:
  explicit DotLayer(const Frame& frame)
      : width_(frame.Width()),
        bits_(static_cast<std::size_t>(frame.Width()) * static_cast<std::size_t>(frame.Height())) {}

  void Set(int dot_column, int dot_row) {
    if (dot_column < 0 || dot_row < 0) return;
    const int column = dot_column / kDotsAcross;
    const int row = dot_row / kDotsDown;
    const std::size_t index =
        static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) + column;
    if (column >= width_ || index >= bits_.size()) return;
    // Bit of each dot in a braille character, by its column and row.
    static constexpr std::uint8_t kBit[kDotsAcross][kDotsDown] = {{0x01, 0x02, 0x04, 0x40},
                                                                  {0x08, 0x10, 0x20, 0x80}};
    bits_[index] |= kBit[dot_column % kDotsAcross][dot_row % kDotsDown];
  }

  // Puts every cell that has a dot into the frame: a braille character, or
  // '.' without Unicode.
  void DrawInto(Frame& frame, bool unicode, Ink ink) const {
    for (int row = 0; row < frame.Height(); ++row) {
      for (int column = 0; column < frame.Width(); ++column) {
        const std::uint8_t bits =
            bits_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) + column];
        if (bits == 0) continue;
        frame.At(column, row) = Cell{unicode ? U'\u2800' + bits : U'.', ink};
      }
    }
  }

 private:
  int width_;
  std::vector<std::uint8_t> bits_;
};

// Calls `visit` with points along the circle of radius `radius` from angle
// `from` to angle `to` (radians), close enough that no dot is skipped.
template <class Visit>
void AlongArc(const Projection& projection, double radius, double from, double to, Visit visit) {
  const double dots = std::abs(to - from) * radius * projection.Scale();
  const int steps = std::max(1, static_cast<int>(std::ceil(dots * 2)));
  for (int step = 0; step <= steps; ++step) {
    const double angle = from + (to - from) * step / steps;
    visit(level::kCenterX + radius * std::cos(angle), level::kCenterY + radius * std::sin(angle));
  }
}

double AngleOf(const PlanePoint& point) {
  return std::atan2(point.Y - level::kCenterY, point.X - level::kCenterX);
}

void DrawTracks(Frame& frame, const Projection& projection, bool unicode) {
  DotLayer dots(frame);
  for (double radius : level::kTrackRadii) {
    AlongArc(projection, radius, 0, level::kTwoPi, [&](double x, double y) {
      const auto [column, row] = projection.Dot(x, y);
      dots.Set(column, row);
    });
  }
  dots.DrawInto(frame, unicode, Ink::Track);
}

// The level's letter for a train id, and the colour that goes with it.
std::pair<std::string, Ink> TrainMark(std::int32_t id) {
  for (std::size_t i = 0; i < level::kTrains.size(); ++i) {
    if (level::kTrains[i].Id == id)
      return {level::kTrains[i].Name, i == 0 ? Ink::TrainA : Ink::TrainB};
  }
  return {"?", Ink::TrainB};
}

// Colours the track behind each train along its recent positions, following
// its circle; a move from one circle to another (through a switch) leaves no
// trail between the two.
void DrawTrails(Frame& frame, const Projection& projection, const MapView& view) {
  for (const auto& [id, trail] : view.Trails) {
    const Ink ink = TrainMark(id).second;
    for (std::size_t i = 1; i < trail.size(); ++i) {
      const std::optional<int> circle = level::CircleOf(trail[i].X, trail[i].Y);
      if (!circle || circle != level::CircleOf(trail[i - 1].X, trail[i - 1].Y)) continue;
      const double from = AngleOf(trail[i - 1]);
      const double turn = std::remainder(AngleOf(trail[i]) - from, level::kTwoPi);
      AlongArc(projection, level::kTrackRadii[static_cast<std::size_t>(*circle - 1)], from,
               from + turn, [&](double x, double y) {
                 const auto [column, row] = projection.CellOf(x, y);
                 if (!frame.Contains(column, row)) return;
                 frame.At(column, row).Colour = ink;
                 frame.At(column, row).Bold = true;
               });
    }
  }
}

// How a switch is drawn: green when STRAIGHT, yellow when DIVERGING, in
// reverse video when picked.
Cell SwitchStyle(const ClientSwitchState& item, const MapView& view) {
  Cell style{U' ', item.IsSwitched ? Ink::Diverging : Ink::Straight};
  style.Reverse = view.Selected == item.Id;
  return style;
}

// Each switch's marker at its point; a train there is drawn over it.
void DrawSwitchMarkers(Frame& frame, const Projection& projection, const MapView& view,
                       bool unicode) {
  if (!view.Snapshot) return;
  for (const ClientSwitchState& item : view.Snapshot->Switches) {
    const auto [column, row] = projection.CellOf(item.X, item.Y);
    const char* marker = item.IsSwitched ? (unicode ? "\u25CF" : "*") : (unicode ? "\u25CB" : "o");
    frame.Write(column, row, marker, SwitchStyle(item, view));
  }
}

// Each switch's id beside its marker, pointing away from the centre, over
// the track rather than into it. Drawn last of the map, so that on a small
// terminal, where a label covers track, a passing train never hides it.
void DrawSwitchLabels(Frame& frame, const Projection& projection, const MapView& view) {
  if (!view.Snapshot) return;
  for (const ClientSwitchState& item : view.Snapshot->Switches) {
    const auto [column, row] = projection.CellOf(item.X, item.Y);
    const std::string label = std::to_string(item.Id);
    const int width = static_cast<int>(label.size());
    frame.Write(item.X >= level::kCenterX ? column + 1 : column - width, row, label,
                SwitchStyle(item, view));
  }
}

void DrawTrains(Frame& frame, const Projection& projection, const MapView& view) {
  if (!view.Snapshot) return;
  for (const ClientTrainState& train : view.Snapshot->Trains) {
    if (!level::CircleOf(train.X, train.Y)) continue;  // not placed yet: the world has not ticked
    const auto [column, row] = projection.CellOf(train.X, train.Y);
    const auto [letter, ink] = TrainMark(train.Id);
    Cell style{U' ', view.Snapshot->IsCriticalFailure ? Ink::Alert : ink, /*Bold=*/true};
    frame.Write(column, row, letter, style);
  }
}

// The flag's message and text in a box in the middle of the map area.
void DrawFlag(Frame& frame, int top, int rows, const FlagPacket& flag, bool unicode) {
  const std::vector<std::string> lines = {flag.Message.value_or(""),
                                          "FLAG: " + flag.Flag.value_or("")};
  int inner = 0;
  for (const std::string& line : lines) inner = std::max(inner, TextWidth(line));
  const int box_width = inner + 4;
  const int box_height = static_cast<int>(lines.size()) + 2;
  const int left = std::max(0, (frame.Width() - box_width) / 2);
  const int first = top + std::max(0, (rows - box_height) / 2);
  const Cell style{U' ', Ink::Alert, /*Bold=*/true};
  std::string horizontal;
  for (int i = 0; i < box_width - 2; ++i) horizontal += unicode ? "\u2500" : "-";
  const std::string vertical = unicode ? "\u2502" : "|";
  frame.Write(left, first, (unicode ? "\u250C" : "+") + horizontal + (unicode ? "\u2510" : "+"),
              style);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string padding(static_cast<std::size_t>(inner - TextWidth(lines[i])), ' ');
    frame.Write(left, first + 1 + static_cast<int>(i),
                vertical + " " + lines[i] + padding + " " + vertical, style);
  }
  frame.Write(left, first + box_height - 1,
              (unicode ? "\u2514" : "+") + horizontal + (unicode ? "\u2518" : "+"), style);
}

// The state first, then the snapshot, then the session id, which a narrow
// terminal cuts off.
void DrawStatus(Frame& frame, const MapView& view) {
  const Cell bar{U' ', Ink::Default, /*Bold=*/false, /*Reverse=*/true};
  frame.Write(0, 0, std::string(static_cast<std::size_t>(frame.Width()), ' '), bar);
  const std::string title = " Keldane  ";
  frame.Write(0, 0, title, bar);
  std::string state = "connecting";
  if (view.Disconnected) {
    state = "DISCONNECTED";
  } else if (view.Snapshot) {
    state = view.Snapshot->IsCriticalFailure ? "CRASHED" : "running";
  }
  Cell state_style = bar;
  if (state != "running") {
    state_style.Colour = Ink::Alert;
    state_style.Bold = true;
  }
  frame.Write(TextWidth(title), 0, state, state_style);
  std::string rest = view.Paused ? " (paused)  " : "  ";
  if (view.Snapshot) {
    rest += "snapshot " + std::to_string(view.SnapshotCount) + " at " + view.SnapshotTime + "  ";
  }
  rest += "session " + view.SessionId;
  frame.Write(TextWidth(title) + TextWidth(state), 0, rest, bar);
}

// The longest of kMapKeyLines that fits in `room` columns, or else the
// shortest.
std::string_view MapKeysLine(int room) {
  for (std::string_view line : kMapKeyLines) {
    if (TextWidth(line) <= room) return line;
  }
  return kMapKeyLines.back();
}

void DrawBottomLines(Frame& frame, const MapView& view) {
  std::string picked = "no switch picked";
  if (view.MinusTyped) {
    picked = "pick switch -";
  } else if (view.Selected && view.Snapshot) {
    for (const ClientSwitchState& item : view.Snapshot->Switches) {
      if (item.Id == *view.Selected) {
        picked = "switch " + std::to_string(item.Id) + " " + PositionName(item.IsSwitched);
      }
    }
  }
  // A notice says what just happened: when the line cannot hold both, it
  // takes the line alone.
  const int room = frame.Width() - 1;
  std::string line = picked;
  if (!view.Notice.empty()) {
    line = picked + "  -  " + view.Notice;
    if (TextWidth(line) > room) line = view.Notice;
  }
  frame.Write(1, frame.Height() - 2, line, Cell{});
  frame.Write(1, frame.Height() - 1, std::string(MapKeysLine(room)), Cell{});
}

}  // namespace

Frame DrawMap(const MapView& view, const Canvas& canvas) {
  Frame frame(canvas.Width, canvas.Height);
  if (canvas.Width < kMinMapWidth || canvas.Height < kMinMapHeight) {
    frame.Write(0, 0, "Terminal too small", Cell{});
    frame.Write(
        0, 1,
        "(at least " + std::to_string(kMinMapWidth) + "x" + std::to_string(kMinMapHeight) + ")",
        Cell{});
    return frame;
  }
  // Row 0 is the status line, the last two rows the picked switch and the keys.
  const int top = 1;
  const int rows = canvas.Height - 3;
  const Projection projection(canvas.Width, top, rows);
  DrawTracks(frame, projection, canvas.Unicode);
  DrawTrails(frame, projection, view);
  DrawSwitchMarkers(frame, projection, view, canvas.Unicode);
  DrawTrains(frame, projection, view);
  DrawSwitchLabels(frame, projection, view);
  if (view.Flag) DrawFlag(frame, top, rows, *view.Flag, canvas.Unicode);
  DrawStatus(frame, view);
  DrawBottomLines(frame, view);
  return frame;
}

}  // namespace keldane::client
