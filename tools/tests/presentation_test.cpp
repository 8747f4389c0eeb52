/*
 * Pins the exact text of FormatSnapshot and FormatFlag, with column widths, rounding and line
 * breaks. Any change to the layout has to be repeated in these strings.
 */
#include "presentation.h"

#include <gtest/gtest.h>

#include <string>

namespace keldane::client {
namespace {

TEST(FormatSnapshotTest, ShowsTrainsWithCirclesAndSwitchPositions) {
  ClientGameStateUpdate snapshot;
  // Train 1 is about 92.99 and 177.07 away from the centre (400, 300), a distance of 200, which is
  // the middle circle. Train 2 is 500 away, on no circle, and gets a dash.
  snapshot.Trains = {{1, 492.99372, 477.06551}, {2, 0.0, 0.0}};
  snapshot.Switches = {{1, false, 500.0, 300.0}, {-6, true, 250.0, 559.8076211353316}};
  EXPECT_EQ(FormatSnapshot(snapshot),
            "World: running\n"
            "Trains\n"
            "    ID         X         Y  CIRCLE\n"
            "     1    492.99    477.07  2 (middle)\n"
            "     2      0.00      0.00  -\n"
            "Switches\n"
            "    ID  POSITION          X         Y\n"
            "     1  STRAIGHT     500.00    300.00\n"
            "    -6  DIVERGING    250.00    559.81\n");
}

// Both tables keep their headings when they have no rows.
TEST(FormatSnapshotTest, SaysWhenTheWorldHasCrashed) {
  ClientGameStateUpdate snapshot;
  snapshot.IsCriticalFailure = true;
  EXPECT_EQ(FormatSnapshot(snapshot),
            "World: CRASHED - the trains have collided; the world is frozen\n"
            "Trains\n"
            "    ID         X         Y  CIRCLE\n"
            "Switches\n"
            "    ID  POSITION          X         Y\n");
}

TEST(FormatFlagTest, ShowsMessageAndFlagInAFrame) {
  FlagPacket flag;
  flag.Message = "Critical failure (core dumped)";
  flag.Flag = "demo_prize{abc}";
  // The parentheses matter: braces would make a string of two characters instead of 64 stars.
  const std::string rule(64, '*');
  EXPECT_EQ(FormatFlag(flag), "\n" + rule +
                                  "\n*** FLAG RECEIVED: Critical failure (core dumped)\n"
                                  "*** demo_prize{abc}\n" +
                                  rule + "\n\n");
}

}  // namespace
}  // namespace keldane::client
