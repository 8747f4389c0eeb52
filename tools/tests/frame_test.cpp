/*
 * Checks the steps from data to terminal output: text written into a Frame of styled cells,
 * snapshots gathered in a MapView, and the escape sequence that brings a terminal from one frame
 * to the next. The repaint tests compare exact bytes, so a change in the order of cursor moves,
 * styles or resets shows up here even if the screen would look the same.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include "map_view.h"
#include "screen_paint.h"

namespace keldane::client {
namespace {

TEST(FrameTest, WritesOneCellPerCharacterAndDropsWhatFallsOutside) {
  Frame frame(6, 2);
  const Cell style{U' ', Ink::Alert, /*Bold=*/true};
  // "a" and "b" land on columns -2 and -1 and are dropped, "c" to "h" fill columns 0 to 5, and "i"
  // and "j" fall off the right. The literal is split after \xA9 because a following "f" would be
  // read as another hex digit.
  frame.Write(-2, 0,
              "abcd\xC3\xA9"
              "fghij",
              style);  // "abcdéfghij" from two columns left
  frame.Write(4, 5, "x", style);
  EXPECT_EQ(frame.RowText(0),
            "cd\xC3\xA9"
            "fgh");
  EXPECT_EQ(frame.RowText(1), "");
  EXPECT_EQ(frame.At(2, 0), (Cell{U'\u00E9', Ink::Alert, true}));
}

TEST(FrameTest, ControlCharactersShowAsReplacementCharacters) {
  Frame frame(8, 1);
  // ESC, DEL and U+009B (two bytes in UTF-8) each become one U+FFFD, while the printable "[2J"
  // stays as plain text.
  frame.Write(0, 0, "a\x1b[2J\x7f\xC2\x9B", Cell{});
  EXPECT_EQ(frame.RowText(0), "a\xEF\xBF\xBD[2J\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(FrameTest, TextDropsTrailingBlanksAndEndsEveryRow) {
  Frame frame(5, 3);
  frame.Write(1, 0, "ab", Cell{});
  frame.Write(0, 2, "c", Cell{});
  EXPECT_EQ(FrameText(frame), " ab\n\nc\n");
}

TEST(RecordSnapshotTest, KeepsTheLatestAndAShortTrailPerTrain) {
  MapView view;
  // The last i is 12, so thirteen snapshots go into a trail of ten: the points for i = 0 to 2 drop
  // off the front and 3 to 12 remain.
  for (int i = 0; i < static_cast<int>(kTrailLength) + 3; ++i) {
    ClientGameStateUpdate snapshot;
    snapshot.Trains = {{1, double(i), 0}, {2, 0, double(-i)}};
    RecordSnapshot(view, snapshot, "t" + std::to_string(i));
  }
  EXPECT_EQ(view.SnapshotCount, static_cast<long>(kTrailLength) + 3);
  EXPECT_EQ(view.SnapshotTime, "t12");
  EXPECT_EQ(view.Snapshot->Trains[0].X, 12);
  ASSERT_EQ(view.Trails[1].size(), kTrailLength);
  EXPECT_EQ(view.Trails[1].front(), (PlanePoint{3, 0}));
  EXPECT_EQ(view.Trails[1].back(), (PlanePoint{12, 0}));
  EXPECT_EQ(view.Trails[2].back(), (PlanePoint{0, -12}));
}

// A frame of two rows: "ab" in green (Straight) and "c" in reverse video.
Frame TwoRows() {
  Frame frame(3, 2);
  frame.Write(0, 0, "ab", Cell{U' ', Ink::Straight});
  frame.Write(0, 1, "c", Cell{U' ', Ink::Default, false, /*Reverse=*/true});
  return frame;
}

TEST(RepaintSequenceTest, AFirstFrameClearsAndWritesEveryRow) {
  // Cursor positions count from 1, and a style is written only where it changes within a row. The
  // blank after "ab" is unstyled, hence the reset before it.
  EXPECT_EQ(RepaintSequence(nullptr, TwoRows(), /*colour=*/true),
            "\x1b[0m\x1b[2J"
            "\x1b[1;1H\x1b[0;32mab\x1b[0m \x1b[0m"
            "\x1b[2;1H\x1b[0;7mc\x1b[0m  \x1b[0m");
}

TEST(RepaintSequenceTest, OnlyChangedRowsAreRewritten) {
  const Frame before = TwoRows();
  EXPECT_EQ(RepaintSequence(&before, before, true), "");
  Frame after = before;
  after.Write(1, 1, "d", Cell{});
  // One changed cell rewrites its whole row. "d" and the blank after it share the default style,
  // so a single reset serves both.
  EXPECT_EQ(RepaintSequence(&before, after, true), "\x1b[2;1H\x1b[0;7mc\x1b[0md \x1b[0m");
}

TEST(RepaintSequenceTest, WithoutColourStylesStayButColoursGo) {
  // With the green gone, "ab" and the blank have the same style and run together; reverse video
  // (7) is kept.
  EXPECT_EQ(RepaintSequence(nullptr, TwoRows(), /*colour=*/false),
            "\x1b[0m\x1b[2J"
            "\x1b[1;1H\x1b[0mab \x1b[0m"
            "\x1b[2;1H\x1b[0;7mc\x1b[0m  \x1b[0m");
}

TEST(RepaintSequenceTest, ANewSizeClearsTheScreenAgain) {
  const Frame before = TwoRows();
  const Frame wider(4, 2);
  // Cells of a 3-column and a 4-column frame can't be matched row by row, so the old frame is
  // ignored and painting starts over.
  EXPECT_TRUE(RepaintSequence(&before, wider, true).starts_with("\x1b[0m\x1b[2J\x1b[1;1H"));
}

TEST(RepaintSequenceTest, GlyphsGoOutAsUtf8) {
  Frame frame(2, 1);
  frame.Write(0, 0, "\xE2\xA3\xBF\xE2\x97\x8F", Cell{});  // U+28FF, U+25CF
  EXPECT_EQ(RepaintSequence(nullptr, frame, false),
            "\x1b[0m\x1b[2J\x1b[1;1H\x1b[0m\xE2\xA3\xBF\xE2\x97\x8F\x1b[0m");
}

}  // namespace
}  // namespace keldane::client
