/*
 * Types strings of keys into PressKey, one character at a time, on the map view that RunningView
 * builds. The selection and the notice stay in the view between keys, so a row's later keys act on
 * what its earlier ones left. Two separate tests cover what the table does not reach: the polling
 * pause and a view that has no snapshot yet.
 */
#include "map_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "map_fixture.h"

namespace keldane::client {
namespace {

struct KeysCase {
  std::string keys;
  std::optional<std::int32_t> selected;  // afterwards
  // In the table {} is a default KeyAction, expected from keys that only change the view or do
  // nothing.
  KeyAction last;                        // the last key's action
  std::string notice;                    // afterwards
};

// Starts from the running view (switches 3 and -6 diverging), nothing picked.
class PressKeyTest : public ::testing::TestWithParam<KeysCase> {};

TEST_P(PressKeyTest, PicksAndActs) {
  MapView view = RunningView();
  KeyAction action;
  // Each key overwrites the action before it, so for "-3 " only the request made by the space is
  // compared.
  for (char key : GetParam().keys) action = PressKey(key, view);
  EXPECT_EQ(view.Selected, GetParam().selected);
  EXPECT_EQ(action, GetParam().last);
  EXPECT_EQ(view.Notice, GetParam().notice);
}

using Kind = KeyAction::Kind;

// The rows that ask for a change expect the opposite of the snapshot's position: -3 is straight
// and is asked to go diverging (true), while the fixture has 3 diverging, so it is asked to go
// straight (false). In "39" the 3 is picked at once, and the unknown 9 then leaves it picked.
INSTANTIATE_TEST_SUITE_P(
    Cases, PressKeyTest,
    ::testing::Values(KeysCase{"q", std::nullopt, {Kind::Quit}, ""},
                      KeysCase{"u", std::nullopt, {Kind::Snapshot}, ""}, KeysCase{"3", 3, {}, ""},
                      KeysCase{"-3", -3, {}, ""},
                      KeysCase{"--3", 3, {}, ""},  // a second '-' takes the first back
                      KeysCase{"39", 3, {}, "there is no switch 9"},
                      KeysCase{"-0", std::nullopt, {}, "there is no switch 0"},
                      // Cycling follows the snapshot's order: 1, -1, 2, ... -6, and goes round.
                      KeysCase{"n", 1, {}, ""}, KeysCase{"n\t", -1, {}, ""},
                      KeysCase{"N", -6, {}, ""}, KeysCase{"-6n", 1, {}, ""},
                      KeysCase{"1N", -6, {}, ""},
                      KeysCase{" ", std::nullopt, {}, "pick a switch first"},
                      KeysCase{"-3 ",
                               -3,
                               {Kind::SetSwitch, -3, true},
                               "asked for switch -3 to go DIVERGING; the interlocking decides"},
                      KeysCase{"3t",
                               3,
                               {Kind::SetSwitch, 3, false},
                               "asked for switch 3 to go STRAIGHT; the interlocking decides"},
                      KeysCase{"3\r",
                               3,
                               {Kind::SetSwitch, 3, false},
                               "asked for switch 3 to go STRAIGHT; the interlocking decides"},
                      KeysCase{"-3 4", 4, {}, ""},  // picking clears the last notice
                      KeysCase{"3x", 3, {}, ""}));

TEST(PressKeyTest, PTogglesPolling) {
  MapView view = RunningView();
  PressKey('p', view);
  EXPECT_TRUE(view.Paused);
  EXPECT_EQ(view.Notice, "polling paused: u asks for one snapshot, p resumes");
  PressKey('p', view);
  EXPECT_FALSE(view.Paused);
  EXPECT_EQ(view.Notice, "");
}

// Without a snapshot there are no switches to cycle through, and even 3, which the level has, is
// reported as unknown.
TEST(PressKeyTest, NothingToPickBeforeTheFirstSnapshot) {
  MapView view;
  EXPECT_EQ(PressKey('n', view), KeyAction{});
  EXPECT_EQ(view.Selected, std::nullopt);
  PressKey('3', view);
  EXPECT_EQ(view.Notice, "there is no switch 3");
}

}  // namespace
}  // namespace keldane::client
