/*
 * Checks how a request to move a switch is judged against the snapshots that follow it.
 * SwitchVerdict returns a text, or nothing while the change may still show, and JudgeAskedSwitch
 * puts that text into the view's notice and drops the request once it is settled. All times are
 * offsets from the fixed kAsked, so no test has to wait.
 */
#include "switch_verdict.h"

#include <gtest/gtest.h>

#include "map_fixture.h"
#include "map_view.h"

namespace keldane::client {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const Clock::time_point kAsked = Clock::time_point() + 1h;

struct VerdictCase {
  const char* name;
  SwitchRequest request;
  Clock::duration since_asked;
  std::optional<std::string> verdict;
};

// The level's switches, with 3 and -6 diverging.
class SwitchVerdictTest : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(SwitchVerdictTest, SaysWhatTheSnapshotShows) {
  ClientGameStateUpdate snapshot = LevelSnapshot();
  SetSwitch(snapshot, 3, true);
  SetSwitch(snapshot, -6, true);
  EXPECT_EQ(SwitchVerdict(GetParam().request, snapshot, kAsked + GetParam().since_asked),
            GetParam().verdict);
}

// Two rows bracket the deadline: one millisecond before kSwitchVerdictWait an unchanged switch has
// no verdict, and at exactly that wait it has one. A position that already matches, or a switch
// that does not exist, is reported without any wait.
INSTANTIATE_TEST_SUITE_P(
    Cases, SwitchVerdictTest,
    ::testing::Values(
        VerdictCase{"ShownAtOnce", {3, true, kAsked}, 0ms, "switch 3 is DIVERGING now"},
        VerdictCase{"ShownStraight", {1, false, kAsked}, 50ms, "switch 1 is STRAIGHT now"},
        VerdictCase{"MayStillCome", {1, true, kAsked}, kSwitchVerdictWait - 1ms, std::nullopt},
        VerdictCase{"NotShownInTime",
                    {1, true, kAsked},
                    kSwitchVerdictWait,
                    "switch 1 still STRAIGHT: refused or still pending; the server log says "
                    "which"},
        VerdictCase{"NotShownStraight",
                    {-6, false, kAsked},
                    5s,
                    "switch -6 still DIVERGING: refused or still pending; the server log says "
                    "which"},
        VerdictCase{"NoSuchSwitch", {9, true, kAsked}, 0ms, "there is no switch 9"}),
    [](const auto& info) { return std::string(info.param.name); });

// The extra text is inserted as given, so it has to bring its own leading space.
TEST(SwitchStillTest, SaysHowLongTheClientWaited) {
  EXPECT_EQ(SwitchStill(1, false, " after 0.5 s"),
            "switch 1 still STRAIGHT after 0.5 s: refused or still pending; the server log says "
            "which");
}

TEST(JudgeAskedSwitchTest, TheNoticeTellsTheOutcomeOnceTheSnapshotsDo) {
  MapView view = RunningView();  // switch 1 straight
  view.Notice = "asked for switch 1 to go DIVERGING; the interlocking decides";
  view.Asked = SwitchRequest{1, true, kAsked};

  // Too early for a verdict, so both the notice and the request must stay as they were.
  JudgeAskedSwitch(view, kAsked + 100ms);
  EXPECT_EQ(view.Notice, "asked for switch 1 to go DIVERGING; the interlocking decides");
  ASSERT_TRUE(view.Asked.has_value());

  JudgeAskedSwitch(view, kAsked + kSwitchVerdictWait);
  EXPECT_EQ(view.Notice,
            "switch 1 still STRAIGHT: refused or still pending; the server log says which");
  EXPECT_FALSE(view.Asked.has_value());

  // Switch 3 is already diverging in the running view, so this request is settled with no time
  // passed.
  view.Asked = SwitchRequest{3, true, kAsked};
  JudgeAskedSwitch(view, kAsked);
  EXPECT_EQ(view.Notice, "switch 3 is DIVERGING now");
  EXPECT_FALSE(view.Asked.has_value());
}

// An hour is far beyond the wait, yet without a snapshot there is no position to judge by, so the
// request stays open.
TEST(JudgeAskedSwitchTest, WaitsForTheFirstSnapshot) {
  MapView view;
  view.Asked = SwitchRequest{1, true, kAsked};
  JudgeAskedSwitch(view, kAsked + 1h);
  EXPECT_TRUE(view.Asked.has_value());
  EXPECT_EQ(view.Notice, "");
}

}  // namespace
}  // namespace keldane::client
