// The cell grid that the map is drawn into.
#include "frame.h"

#include <algorithm>

#include "text/unicode.h"

namespace keldane::client {
namespace {

// True for the C0 controls, DEL and the C1 range 0x80 to 0x9F.
bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

}  // namespace

// Negative sizes become 0 before the cast to size_t, which would turn -1 into a huge number.
// width_ and height_ are declared before cells_, so they are ready when it is sized.
Frame::Frame(int width, int height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      cells_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_)) {}

bool Frame::Contains(int column, int row) const {
  return column >= 0 && column < width_ && row >= 0 && row < height_;
}

// Rows lie one after another: with a width of 80, column 5 of row 2 is cell 165.
const Cell& Frame::At(int column, int row) const {
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(column)];
}

Cell& Frame::At(int column, int row) {
  return cells_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) +
                static_cast<std::size_t>(column)];
}

void Frame::Write(int column, int row, std::string_view text, const Cell& style) {
  while (!text.empty()) {
    const DecodedCharacter decoded = DecodeUtf8Character(text, /*at_end=*/true);
    text.remove_prefix(decoded.length);
    if (Contains(column, row)) {
      Cell& cell = At(column, row);
      cell = style;
      cell.Glyph = IsControl(decoded.code_point) ? kReplacementCharacter : decoded.code_point;
    }
    // Advances for dropped cells too: text written from column -2 shows from its third character
    // on.
    ++column;
  }
}

std::string Frame::RowText(int row) const {
  std::string text;
  // Only the glyph is compared, so styled blanks are dropped as well.
  int end = width_;
  while (end > 0 && At(end - 1, row).Glyph == U' ') --end;
  for (int column = 0; column < end; ++column) AppendUtf8(text, At(column, row).Glyph);
  return text;
}

std::string FrameText(const Frame& frame) {
  std::string text;
  for (int row = 0; row < frame.Height(); ++row) text += frame.RowText(row) + "\n";
  return text;
}

}  // namespace keldane::client
