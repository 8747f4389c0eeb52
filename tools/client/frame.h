#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace keldane::client {

// What a cell shows in colour; the screen maps each role to a terminal
// colour, or to none when colour is off.
enum class Ink : std::uint8_t { Default, Track, Straight, Diverging, TrainA, TrainB, Alert };

// One character cell of the screen.
struct Cell {
  char32_t Glyph = U' ';
  Ink Colour = Ink::Default;
  bool Bold = false;
  bool Reverse = false;

  bool operator==(const Cell&) const = default;
};

// A screen's worth of cells, row by row. Writes outside it are dropped, so
// drawing code need not clip. Plain value; not thread-safe.
class Frame {
 public:
  Frame(int width, int height);

  int Width() const { return width_; }
  int Height() const { return height_; }

  // The cell at (column, row); both must lie inside the frame.
  const Cell& At(int column, int row) const;
  Cell& At(int column, int row);
  bool Contains(int column, int row) const;

  // Writes `text` (UTF-8, one cell per character) from (column, row) on, in
  // the given style. Control characters show as U+FFFD, so text from the
  // server cannot steer the terminal.
  void Write(int column, int row, std::string_view text, const Cell& style);

  // Row `row` as UTF-8 text, trailing blanks dropped.
  std::string RowText(int row) const;

  bool operator==(const Frame&) const = default;

 private:
  int width_;
  int height_;
  std::vector<Cell> cells_;
};

// The whole frame as UTF-8 text, one line per row, each ended by a line feed.
std::string FrameText(const Frame& frame);

}  // namespace keldane::client
