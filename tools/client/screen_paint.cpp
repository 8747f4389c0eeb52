// Turning frames into terminal control sequences.
#include "screen_paint.h"

#include "text/unicode.h"

namespace keldane::client {
namespace {

// SGR colour of each ink: blue tracks, green and yellow switches, cyan and
// magenta trains, red alerts.
const char* ColourCode(Ink ink) {
  switch (ink) {
    case Ink::Track:
      return "34";
    case Ink::Straight:
      return "32";
    case Ink::Diverging:
      return "33";
    case Ink::TrainA:
      return "96";
    case Ink::TrainB:
      return "95";
    case Ink::Alert:
      return "91";
    case Ink::Default:
      break;
  }
  // Tells Style to add no colour parameter, which leaves the terminal's own foreground.
  return nullptr;
}

// Starts with 0, a full reset, so each sequence stands alone and nothing carries over from the
// previous cell. A bold TrainA cell gives 0;1;96, or 0;1 without colour.
std::string Style(const Cell& cell, bool colour) {
  std::string sgr = "\x1b[0";
  if (cell.Bold) sgr += ";1";
  if (cell.Reverse) sgr += ";7";
  if (const char* code = ColourCode(cell.Colour); code != nullptr && colour) {
    sgr += ";";
    sgr += code;
  }
  return sgr + "m";
}

// Both frames must have the same width and contain `row`; the caller ensures this by testing
// `same_size` first.
bool RowsEqual(const Frame& a, const Frame& b, int row) {
  for (int column = 0; column < a.Width(); ++column) {
    if (!(a.At(column, row) == b.At(column, row))) return false;
  }
  return true;
}

}  // namespace

std::string RepaintSequence(const Frame* before, const Frame& after, bool colour) {
  std::string out;
  const bool same_size =
      before != nullptr && before->Width() == after.Width() && before->Height() == after.Height();
  // Resets the style before clearing, because many terminals fill erased cells with the current
  // background.
  if (!same_size) out += "\x1b[0m\x1b[2J";
  for (int row = 0; row < after.Height(); ++row) {
    if (same_size && RowsEqual(*before, after, row)) continue;
    // Terminal rows count from 1, so frame row 0 is addressed as 1;1.
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    // Begins empty at each row, and Style never returns an empty string, so the first cell always
    // sets its style.
    std::string current;
    for (int column = 0; column < after.Width(); ++column) {
      const Cell& cell = after.At(column, row);
      if (std::string style = Style(cell, colour); style != current) {
        out += style;
        current = std::move(style);
      }
      AppendUtf8(out, cell.Glyph);
    }
    // Ends the row in the default style, so that whatever is written next does not inherit the
    // last cell's.
    out += "\x1b[0m";
  }
  return out;
}

}  // namespace keldane::client
