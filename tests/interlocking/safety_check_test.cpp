/*
 * Calls PerformSafetyCheck directly, without going through a switch request. Each table row fills
 * the controller's committed states and the fake world's occupied tracks, then compares the answer
 * and the exact log lines. The scheduler is there because the controller's constructor takes one;
 * no test here advances it. A separate test passes no world at all.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "interlocking/fake_world.h"
#include "interlocking/safety_plc.h"
#include "support/log_capture.h"
#include "support/manual_scheduler.h"

namespace keldane {
namespace {

const std::string kSingleSignalMinus1 =
    "[INFO] [PLC] Safety Interlock: Single Signal Rule Violation. Switch -1 is already Active. "
    "Request Denied.";
const std::string kTrack2Occupied =
    "[INFO] [PLC] Safety Interlock: Target Track 2 is OCCUPIED. Request Denied.";

struct CheckCase {
  const char* name;
  std::vector<std::pair<std::int32_t, bool>> committed;
  std::set<std::int32_t> occupied_tracks;
  std::int32_t switch_id;
  bool target_switched;
  bool expected_allowed;
  std::vector<std::string> expected_lines;
};

// GoogleTest finds this overload by argument type and prints the case name; otherwise it would
// dump the struct's bytes.
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class SafetyCheckTest : public ::testing::TestWithParam<CheckCase> {
 protected:
  std::shared_ptr<SafetyPLC> plc_ =
      std::make_shared<SafetyPLC>(std::make_shared<testing::ManualScheduler>());
  testing::FakeWorld world_ = testing::FakeWorld::WithCrossovers();
};

TEST_P(SafetyCheckTest, AppliesTheRulesInOrder) {
  const CheckCase& c = GetParam();
  for (auto [id, switched] : c.committed) plc_->CommittedStates.Set(id, switched);
  world_.OccupiedTracks = c.occupied_tracks;
  // A copy of the table, compared again at the end: the check may judge a change but must not
  // commit it.
  const auto before = plc_->CommittedStates.Entries();

  testing::LogCapture log;
  EXPECT_EQ(plc_->PerformSafetyCheck(c.switch_id, c.target_switched, &world_), c.expected_allowed);
  EXPECT_EQ(log.Lines(), c.expected_lines);
  EXPECT_EQ(plc_->CommittedStates.Entries(), before);
}

// The order of the rules shows where both would deny: with -1 active and track 2 occupied, just
// the single signal line appears. Of 99, -1 and 5, the lowest id is named, not the first one set.
// Switch 2 leads from track 1 to track 2, so track 2 occupied denies and track 1 occupied does
// not. Switch 42 has no route, which leaves no target track to test, and switch 7 passes because
// its route stays on track 4.
INSTANTIATE_TEST_SUITE_P(
    Rules, SafetyCheckTest,
    ::testing::Values(
        CheckCase{
            "DivergingWithNothingActivePasses", {{1, false}, {-1, false}}, {}, 2, true, true, {}},
        CheckCase{"OwnActiveEntryDoesNotCount", {{3, true}, {-1, false}}, {}, 3, true, true, {}},
        CheckCase{
            "AnotherActiveSwitchDenies", {{-1, true}}, {}, 2, true, false, {kSingleSignalMinus1}},
        CheckCase{"FirstActiveInIdOrderIsNamed",
                  {{99, true}, {-1, true}, {5, true}},
                  {},
                  2,
                  true,
                  false,
                  {kSingleSignalMinus1}},
        CheckCase{"OnlySingleSignalLineWhenBothRulesWouldDeny",
                  {{-1, true}},
                  {2},
                  2,
                  true,
                  false,
                  {kSingleSignalMinus1}},
        CheckCase{"StraightPassesWhileOtherActiveAndTracksOccupied",
                  {{-1, true}},
                  {1, 2},
                  2,
                  false,
                  true,
                  {}},
        CheckCase{"OccupiedTargetTrackDenies", {}, {2}, 2, true, false, {kTrack2Occupied}},
        CheckCase{"OccupiedTriggerTrackDoesNotDeny", {}, {1}, 2, true, true, {}},
        CheckCase{
            "UndefinedSwitchPassesAfterSingleSignalRule", {}, {1, 2, 3, 4}, 42, true, true, {}},
        CheckCase{"SwitchOnOneTrackPassesWhenOccupied", {}, {4}, 7, true, true, {}}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

TEST(SafetyCheckWithoutWorldTest, EveryChangePasses) {
  auto plc = std::make_shared<SafetyPLC>(std::make_shared<testing::ManualScheduler>());
  // With a world, this active switch would deny the request for 2, as AnotherActiveSwitchDenies
  // shows; a null world skips that rule too.
  plc->CommittedStates.Set(-1, true);
  testing::LogCapture log;
  EXPECT_TRUE(plc->PerformSafetyCheck(2, true, nullptr));
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
}  // namespace keldane
