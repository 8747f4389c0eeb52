/*
 * Checks DrawMap, which turns a MapView and a canvas size into a Frame with a status line, the
 * map, a line for the picked switch or notice, and a line of keys. Most tests start from
 * RunningView(), change one thing, draw, and then look up a piece of text to inspect the ink and
 * style of its cells. One complete ASCII drawing pins the layout, and the Unicode drawing is
 * translated back to it. Other tests sweep over widths, sizes and train places to check rules that
 * hold beyond that one picture.
 */
#include "map_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "map_fixture.h"
#include "map_keys.h"

namespace keldane::client {
namespace {

// The running view at 48 x 18 without Unicode, switch -3 picked.
constexpr const char* kKnownFrame =
    " Keldane  running  snapshot 5 at 12:00:00.0  ses\n"
    "                 ..............\n"
    "              -6*              o-3\n"
    "            ...     ........     ...\n"
    "           ..    .6o        A..    ..\n"
    "          .    ...            ...    .\n"
    "         ..   ..    ......*3    ..   ..\n"
    "         .    .    .        .    .    .\n"
    "         B  -2o   2o        o1   o-1  .\n"
    "         .    .    .        .    .    .\n"
    "         ..   ..    4o......    ..   ..\n"
    "          .    ...            ...    .\n"
    "           ..    ...        o5.    ..\n"
    "            ...     ........     ...\n"
    "              -4o              o-5\n"
    "                 ..............\n"
    " switch -3 STRAIGHT\n"
    " q quit u upd p pause n/N [-]1-6 space\n";

struct Position {
  // Counted from 0, in the order that Frame::At takes them.
  int Column;
  int Row;
};

// Where `text` first appears in the frame, row by row.
std::optional<Position> Find(const Frame& frame, const std::string& text) {
  // Rows are searched from the top, so text in the status line is found before the same text in
  // the map. A search string has to be unique down to the place that is meant.
  for (int row = 0; row < frame.Height(); ++row) {
    const std::string line = frame.RowText(row);
    if (const std::size_t at = line.find(text); at != std::string::npos) {
      // A multi-byte glyph to the left of the match would make the byte offset larger than the
      // column. On Unicode frames only the presence of a result can be used.
      return Position{static_cast<int>(at), row};  // ASCII rows: bytes are columns
    }
  }
  return std::nullopt;
}

Frame KnownFrame() {
  MapView view = RunningView();
  // Picking a switch fills the line above the keys and puts that switch in reverse video; the
  // tests below rely on both.
  view.Selected = -3;
  return DrawMap(view, Canvas{48, 18, /*Unicode=*/false});
}

// The text holds glyphs only, so inks, bold and reverse video need the tests that follow. At 48
// columns the status line is cut after " ses".
TEST(DrawMapTest, DrawsTheKnownFrame) { EXPECT_EQ(FrameText(KnownFrame()), kKnownFrame); }

TEST(DrawMapTest, ColoursSwitchesByPositionAndTrainsByName) {
  const Frame frame = KnownFrame();
  // 'o' marks a straight switch and '*' a diverging one. The id stands to the left or right of the
  // mark, so the search strings differ in order: "-6*" but "*3".
  const struct {
    std::string text;
    Ink ink;
  } marks[] = {{"o1", Ink::Straight},
               {"*3", Ink::Diverging},
               {"-6*", Ink::Diverging},
               {"A", Ink::TrainA},
               {"B", Ink::TrainB}};
  for (const auto& mark : marks) {
    const std::optional<Position> at = Find(frame, mark.text);
    // Stops the test before an empty optional is read, and names the text that was not drawn.
    ASSERT_TRUE(at.has_value()) << mark.text;
    // The mark and its id are checked cell by cell, since both have to carry the ink of the
    // switch's position.
    for (int i = 0; i < static_cast<int>(mark.text.size()); ++i) {
      EXPECT_EQ(frame.At(at->Column + i, at->Row).Colour, mark.ink) << mark.text;
    }
  }
  EXPECT_TRUE(frame.At(Find(frame, "A")->Column, Find(frame, "A")->Row).Bold);
}

TEST(DrawMapTest, ThePickedSwitchAndTheStatusLineAreInReverseVideo) {
  const Frame frame = KnownFrame();
  const Position picked = *Find(frame, "o-3");
  // Three cells: the mark, the minus sign and the digit.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame.At(picked.Column + i, picked.Row).Reverse);
  EXPECT_FALSE(frame.At(Find(frame, "o1")->Column, Find(frame, "o1")->Row).Reverse);
  // Runs over the full width, so blank cells must be reversed too and the status line forms an
  // unbroken bar.
  for (int column = 0; column < frame.Width(); ++column) EXPECT_TRUE(frame.At(column, 0).Reverse);
}

TEST(DrawMapTest, TheTrailColoursTheTrackBehindTheTrainOnly) {
  const Frame frame = KnownFrame();
  // Train A came from 40 degrees (south-east of where it is) along its
  // circle: the track cells just behind it carry its colour, those ahead not.
  const Position train = *Find(frame, "A");
  // In kKnownFrame the row of the train reads "A..", so these two cells are the track dots just
  // right of the letter, on the side it came from.
  EXPECT_EQ(frame.At(train.Column + 1, train.Row).Colour, Ink::TrainA);
  EXPECT_EQ(frame.At(train.Column + 2, train.Row).Colour, Ink::TrainA);
  EXPECT_TRUE(frame.At(train.Column + 1, train.Row).Bold);
  EXPECT_EQ(frame.At(train.Column - 1, train.Row).Colour, Ink::Default);  // a blank
  const Position track = *Find(frame, "........");
  EXPECT_EQ(frame.At(track.Column, track.Row).Colour, Ink::Track);
}

TEST(DrawMapTest, UnicodeDrawsTheSameLayoutInBrailleAndSymbols) {
  MapView view = RunningView();
  view.Selected = -3;
  const Frame frame = DrawMap(view, Canvas{48, 18, /*Unicode=*/true});
  // A copy is edited, so the glyphs are translated in place while the drawn frame stays as it was.
  Frame as_ascii = frame;
  for (int row = 0; row < frame.Height(); ++row) {
    for (int column = 0; column < frame.Width(); ++column) {
      char32_t& glyph = as_ascii.At(column, row).Glyph;
      // U+2800 is the Braille pattern without dots and is left out on purpose: if a cell held it
      // instead of a space, the comparison below would fail.
      if (glyph > U'\u2800' && glyph <= U'\u28FF') glyph = U'.';
      if (glyph == U'\u25CB') glyph = U'o';
      if (glyph == U'\u25CF') glyph = U'*';
    }
  }
  EXPECT_EQ(FrameText(as_ascii), kKnownFrame);
}

TEST(DrawMapTest, ACrashTurnsTheTrainsAndTheStateRed) {
  MapView view = RunningView();
  // Set on the snapshot already in the view, so trains and trails keep their places and only the
  // failure state differs from a normal drawing.
  view.Snapshot->IsCriticalFailure = true;
  const Frame frame = DrawMap(view, Canvas{48, 18, false});
  EXPECT_EQ(frame.At(Find(frame, "A")->Column, Find(frame, "A")->Row).Colour, Ink::Alert);
  EXPECT_EQ(frame.At(Find(frame, "B")->Column, Find(frame, "B")->Row).Colour, Ink::Alert);
  const Position state = *Find(frame, "CRASHED");
  // Row 0 is the status line; the state word there has an ink of its own.
  EXPECT_EQ(state.Row, 0);
  EXPECT_EQ(frame.At(state.Column, 0).Colour, Ink::Alert);
}

TEST(DrawMapTest, ATrainNotYetPlacedIsNotDrawn) {
  MapView view;
  ClientGameStateUpdate snapshot = LevelSnapshot();
  // A train at exactly (0, 0) counts as not yet placed. Train 2, on the outer circle, shows that
  // the others are still drawn.
  snapshot.Trains = {{1, 0, 0}, TrainAt(2, 300, 180)};
  RecordSnapshot(view, snapshot, "12:00:00.0");
  const Frame frame = DrawMap(view, Canvas{48, 18, false});
  EXPECT_FALSE(Find(frame, "A").has_value());
  EXPECT_TRUE(Find(frame, "B").has_value());
}

TEST(DrawMapTest, AJumpBetweenCirclesLeavesNoTrail) {
  MapView view;
  ClientGameStateUpdate snapshot = LevelSnapshot();
  // The two places lie at the same angle on circles of radius 100 and 200. Joining them would
  // paint a line across the gap between the tracks.
  snapshot.Trains = {TrainAt(1, 100, 0)};
  RecordSnapshot(view, snapshot, "12:00:00.0");
  snapshot.Trains = {TrainAt(1, 200, 0)};  // through switch 1
  RecordSnapshot(view, snapshot, "12:00:00.1");
  const Frame frame = DrawMap(view, Canvas{48, 18, false});
  const Position train = *Find(frame, "A");
  for (int row = 0; row < frame.Height(); ++row) {
    for (int column = 0; column < frame.Width(); ++column) {
      // The cell of the train itself rightly has its ink; in the rest of the frame that ink could
      // only come from a trail.
      if (column == train.Column && row == train.Row) continue;
      EXPECT_NE(frame.At(column, row).Colour, Ink::TrainA) << column << "," << row;
    }
  }
}

struct StatusCase {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*adjust)(MapView&);
  std::string status;
};

class StatusLineTest : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusLineTest, SaysStateSnapshotAndSession) {
  MapView view = RunningView();
  // Changes a fresh view in place, so the cases can't affect one another.
  GetParam().adjust(view);
  // 100 columns leave room for the whole session id: the longest expected line, the paused one,
  // takes 98.
  EXPECT_EQ(DrawMap(view, Canvas{100, 20, false}).RowText(0), GetParam().status);
}

// The lambda at the end makes the case name part of the test name. Googletest needs such names to
// be unique and made of letters, digits or underscores, so "Running" works where a name with
// spaces would not.
INSTANTIATE_TEST_SUITE_P(
    States, StatusLineTest,
    ::testing::Values(
        StatusCase{"Running", [](MapView&) {},
                   " Keldane  running  snapshot 5 at 12:00:00.0  session "
                   "0f8fad5b-d9cb-469f-a165-70867728950e"},
        StatusCase{"Waiting", [](MapView& view) { view.Snapshot.reset(); },
                   " Keldane  connecting  session 0f8fad5b-d9cb-469f-a165-70867728950e"},
        StatusCase{"Crashed", [](MapView& view) { view.Snapshot->IsCriticalFailure = true; },
                   " Keldane  CRASHED  snapshot 5 at 12:00:00.0  session "
                   "0f8fad5b-d9cb-469f-a165-70867728950e"},
        StatusCase{"Paused", [](MapView& view) { view.Paused = true; },
                   " Keldane  running (paused)  snapshot 5 at 12:00:00.0  session "
                   "0f8fad5b-d9cb-469f-a165-70867728950e"},
        StatusCase{"Disconnected", [](MapView& view) { view.Disconnected = true; },
                   " Keldane  DISCONNECTED  snapshot 5 at 12:00:00.0  session "
                   "0f8fad5b-d9cb-469f-a165-70867728950e"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DrawMapTest, TheBottomLinesShowThePickedSwitchTheNoticeAndTheKeys) {
  MapView view = RunningView();
  view.Selected = 3;
  view.Notice = "asked for switch 3 to go STRAIGHT";
  const Frame frame = DrawMap(view, Canvas{100, 20, false});
  // With 20 rows, 18 and 19 are the two bottom lines. The switch still reads DIVERGING because the
  // line shows its position in the snapshot, not the one asked for in the notice.
  EXPECT_EQ(frame.RowText(18), " switch 3 DIVERGING  -  asked for switch 3 to go STRAIGHT");
  EXPECT_EQ(frame.RowText(19),
            " q quit  u update  p pause  n/N cycle  1-6 -1..-6 pick  space toggle");
  // With no switch picked and no notice, the line is free for the prompt that follows a typed
  // minus sign.
  view.Selected.reset();
  view.Notice.clear();
  view.MinusTyped = true;
  EXPECT_EQ(DrawMap(view, Canvas{100, 20, false}).RowText(18), " pick switch -");
}

TEST(DrawMapTest, ANoticeTooLongToShareItsLineTakesItAlone) {
  MapView view = RunningView();
  view.Selected = 1;
  view.Notice = "switch 1 still STRAIGHT: refused or still pending; the server log says which";
  // " switch 1 STRAIGHT  -  " takes 23 columns and the notice 76, which fills 99 exactly.
  EXPECT_EQ(DrawMap(view, Canvas{99, 20, false}).RowText(18),
            " switch 1 STRAIGHT  -  " + view.Notice);
  // One column less and the switch text gives way, so the notice stays whole. At 40 columns even
  // the notice alone is cut, to 39 characters after the leading blank.
  EXPECT_EQ(DrawMap(view, Canvas{98, 20, false}).RowText(18), " " + view.Notice);
  EXPECT_EQ(DrawMap(view, Canvas{40, 20, false}).RowText(18), " " + view.Notice.substr(0, 39));
}

// The keys line at each width is the longest form that fits, never cut.
class KeysLineTest : public ::testing::TestWithParam<std::pair<int, std::size_t>> {};

// The second number is an index into kMapKeyLines, where 0 is the longest form. The leading blank
// counts towards the width.
TEST_P(KeysLineTest, IsTheLongestFormThatFits) {
  const auto [width, form] = GetParam();
  const Frame frame = DrawMap(RunningView(), Canvas{width, 20, true});
  EXPECT_EQ(frame.RowText(19), " " + std::string(kMapKeyLines[form])) << width;
}

// The widths sit on both sides of each change: form 0 takes 68 columns with its leading blank, so
// 67 falls to form 1, 58 to form 2 and 37 to form 3.
INSTANTIATE_TEST_SUITE_P(Widths, KeysLineTest,
                         ::testing::Values(std::pair{200, 0}, std::pair{68, 0}, std::pair{67, 1},
                                           std::pair{60, 1}, std::pair{59, 1}, std::pair{58, 2},
                                           std::pair{38, 2}, std::pair{37, 3},
                                           std::pair{kMinMapWidth, 3}));

// The cells of the frame that hold a switch's id: a digit or minus sign in a
// switch's colour.
std::vector<Position> LabelCells(const Frame& frame) {
  std::vector<Position> cells;
  // Leaves out the status line and the two bottom lines, whose digits are not switch labels.
  for (int row = 1; row < frame.Height() - 2; ++row) {
    for (int column = 0; column < frame.Width(); ++column) {
      const Cell& cell = frame.At(column, row);
      const bool switch_ink = cell.Colour == Ink::Straight || cell.Colour == Ink::Diverging;
      // The ink test alone would also take in the marks, and the glyph test alone any other digit
      // on the map.
      if (switch_ink && (cell.Glyph == U'-' || (cell.Glyph >= U'0' && cell.Glyph <= U'9'))) {
        cells.push_back({column, row});
      }
    }
  }
  return cells;
}

TEST(DrawMapTest, OnASmallTerminalNoTrainHidesASwitchLabel) {
  // At 60 x 12 the labels lie over the tracks; a train passing one is hidden
  // under it for that moment rather than cutting the id short.
  MapView empty = RunningView();
  // The trails have to go along with the trains, or their colours would remain in the reference
  // drawing.
  empty.Snapshot->Trains.clear();
  empty.Trails.clear();
  const Frame without_trains = DrawMap(empty, Canvas{60, 12, true});
  const std::vector<Position> labels = LabelCells(without_trains);
  // Twelve ids of one digit each plus six minus signs make 18 cells. If a label were already cut
  // short here, the comparison below would prove little.
  ASSERT_EQ(labels.size(), 12u + 6u);  // six of the ids have a minus sign
  int covered = 0;
  // Walks the train round the three circles in steps of 2 degrees, 180 places on each and 540
  // frames in all.
  for (double radius : {100.0, 200.0, 300.0}) {
    for (int degrees = 0; degrees < 360; degrees += 2) {
      // A new copy for each place keeps the trail from growing from one step to the next.
      MapView view = empty;
      RecordSnapshot(
          view,
          [&] {
            ClientGameStateUpdate snapshot = *empty.Snapshot;
            snapshot.Trains = {TrainAt(1, radius, degrees)};
            return snapshot;
          }(),
          "12:00:00.0");
      const Frame frame = DrawMap(view, Canvas{60, 12, true});
      for (const Position& label : labels) {
        // Compares glyphs only, with the frame drawn without a train; the ink of a label is not
        // checked.
        ASSERT_EQ(frame.At(label.Column, label.Row).Glyph,
                  without_trains.At(label.Column, label.Row).Glyph)
            << "train at " << radius << ", " << degrees << " degrees:\n"
            << FrameText(frame);
      }
      // No "A" in the frame means that the train lies under a label at this place. Only the
      // presence counts, so the multi-byte Braille cells do no harm to Find.
      if (!Find(frame, "A")) ++covered;
    }
  }
  // The check means something: some places of the train fall on a label.
  EXPECT_GT(covered, 0);
}

TEST(DrawMapTest, TheFlagShowsInABoxWithoutControlCharacters) {
  MapView view = RunningView();
  view.Flag = FlagPacket{"Critical failure (core dumped)", "demo_prize{abc}\x1b[2J"};
  const Frame frame = DrawMap(view, Canvas{60, 20, false});
  const std::optional<Position> flag = Find(frame, "| FLAG: demo_prize{abc}\xEF\xBF\xBD[2J      |");
  ASSERT_TRUE(flag.has_value()) << FrameText(frame);
  const std::optional<Position> message = Find(frame, "| Critical failure (core dumped)");
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->Row + 1, flag->Row);
  EXPECT_EQ(message->Column, flag->Column);
  // The top border starts in the same column as the text rows, directly above the message.
  EXPECT_EQ(frame.RowText(message->Row - 1).find("+---"), static_cast<std::size_t>(flag->Column));
  EXPECT_EQ(frame.At(flag->Column, flag->Row).Colour, Ink::Alert);
  // Covers the whole frame, since an ESC left in a cell would act on the terminal instead of being
  // shown.
  EXPECT_EQ(FrameText(frame).find('\x1b'), std::string::npos);
}

// The cells that hold track dots, by their extent.
struct Extent {
  // The start values are inverted so that the first track cell replaces all four. With no track
  // cell Right stays -1, which the test for a small terminal uses.
  int Left = 1 << 20, Right = -1, Top = 1 << 20, Bottom = -1;
};

Extent TrackExtent(const Frame& frame) {
  Extent extent;
  for (int row = 0; row < frame.Height(); ++row) {
    for (int column = 0; column < frame.Width(); ++column) {
      // Trains, trails and switches have other inks and don't count, so the extent comes from bare
      // track only.
      if (frame.At(column, row).Colour != Ink::Track) continue;
      extent.Left = std::min(extent.Left, column);
      extent.Right = std::max(extent.Right, column);
      extent.Top = std::min(extent.Top, row);
      extent.Bottom = std::max(extent.Bottom, row);
    }
  }
  return extent;
}

class MapSizeTest : public ::testing::TestWithParam<std::pair<int, int>> {};

TEST_P(MapSizeTest, TheCirclesFitTheMapRowsRoundAndCentred) {
  const auto [width, height] = GetParam();
  const Frame frame = DrawMap(RunningView(), Canvas{width, height, true});
  // The frame must have exactly the size of the canvas, because the limits below are worked out
  // from it.
  ASSERT_EQ(frame.Width(), width);
  ASSERT_EQ(frame.Height(), height);
  const Extent outer = TrackExtent(frame);
  // Between the status line and the two bottom lines, clear of the labels.
  EXPECT_GE(outer.Top, 1);
  // Row height - 3 is the last one above the two bottom lines.
  EXPECT_LE(outer.Bottom, height - 3);
  EXPECT_GE(outer.Left, 3);
  EXPECT_LE(outer.Right, width - 4);
  // Round: a cell is two dots wide and four high.
  const int dots_across = (outer.Right - outer.Left + 1) * 2;
  // In the 48 x 18 drawing the outer circle spans columns 9 to 38 and rows 1 to 15, which gives 30
  // * 2 = 60 dots across and 15 * 4 = 60 down. The tolerance of 4 dots is the height of one cell.
  const int dots_down = (outer.Bottom - outer.Top + 1) * 4;
  EXPECT_NEAR(dots_across, dots_down, 4);
  // As large as the tighter side allows, and centred across.
  EXPECT_TRUE(outer.Top == 1 || outer.Left == 3);
  // Compares the free columns on both sides; an odd number left over can't be split evenly, hence
  // the 1.
  EXPECT_NEAR(outer.Left, width - 1 - outer.Right, 1);
}

// The sizes take in the smallest map allowed, one where the height is the limit (300 x 30), one
// where the width is (40 x 100), and one with odd numbers on both sides.
INSTANTIATE_TEST_SUITE_P(Sizes, MapSizeTest,
                         ::testing::Values(std::pair{kMinMapWidth, kMinMapHeight},
                                           std::pair{80, 24}, std::pair{48, 18}, std::pair{300, 30},
                                           std::pair{40, 100}, std::pair{211, 61}));

TEST(DrawMapTest, ATooSmallTerminalGetsANoteInstead) {
  // Each pair is one short in a single direction, so the width and height limits are tested
  // separately.
  for (const auto& [width, height] : {std::pair{kMinMapWidth - 1, 24}, {80, kMinMapHeight - 1}}) {
    const Frame frame = DrawMap(RunningView(), Canvas{width, height, true});
    EXPECT_EQ(frame.RowText(0), "Terminal too small") << width << "x" << height;
    EXPECT_EQ(TrackExtent(frame).Right, -1);
  }
}

}  // namespace
}  // namespace keldane::client
