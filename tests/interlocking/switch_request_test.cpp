#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "interlocking/fake_world.h"
#include "interlocking/safety_plc.h"
#include "support/log_capture.h"
#include "support/manual_scheduler.h"
#include "support/scoped_env.h"
#include "support/settings_map.h"

namespace keldane {
namespace {

using std::chrono::milliseconds;
using LogLines = std::vector<std::string>;
using Delays = std::vector<milliseconds>;

std::string Info(const std::string& message) { return "[INFO] " + message; }

// A controller registered like the level's switches 1, -1 and 2 (only -1 is
// judged at once), a world with free tracks, and SWITCH_DELAY unset (200 ms).
class SwitchRequestTest : public ::testing::Test {
 protected:
  SwitchRequestTest() { Register(); }
  // Replaces the controller by one that lets at most `limit` changes wait.
  void LimitPendingTo(std::int32_t limit) {
    plc_ = std::make_shared<SafetyPLC>(scheduler_, LogSource{}, limit);
    Register();
  }
  // Replaces the controller by one that reads its settings from settings_.
  void ReadSettingsFromMap() {
    plc_ = std::make_shared<SafetyPLC>(scheduler_, LogSource{},
                                       settings::kMaxPendingChanges.fallback, settings_);
    Register();
  }
  void Register() {
    for (auto [id, vulnerable] : {std::pair{1, false}, {-1, true}, {2, false}}) {
      plc_->CommittedStates.AddIfAbsent(id, false);
      plc_->VulnerableSwitches.Define(id, vulnerable);
    }
  }
  ~SwitchRequestTest() override { scheduler_->DropPending(); }

  std::optional<SwitchRefusal> Request(std::int32_t id, bool diverging) {
    return plc_->RequestSwitchChange(id, diverging, world_);
  }
  // Whether the controller took the request (to judge and schedule).
  bool Taken(std::int32_t id, bool diverging) { return !Request(id, diverging); }
  void AdvanceTo(int ms) { scheduler_->AdvanceTo(milliseconds(ms)); }
  std::vector<std::string> Lines() const { return log_.Lines(); }

  testing::ScopedEnv delay_{"SWITCH_DELAY", std::nullopt};
  testing::SettingsMap settings_;
  // Must stay declared ahead of plc_, whose initializer uses it.
  std::shared_ptr<testing::ManualScheduler> scheduler_ =
      std::make_shared<testing::ManualScheduler>();
  std::shared_ptr<SafetyPLC> plc_ = std::make_shared<SafetyPLC>(scheduler_);
  std::shared_ptr<testing::FakeWorld> world_ =
      std::make_shared<testing::FakeWorld>(testing::FakeWorld::WithCrossovers());
  testing::LogCapture log_;
};

// --- One request, from its arrival to its commit, on both paths ---

struct LifecycleCase {
  const char* name;
  std::int32_t switch_id;
  bool diverging;
  std::vector<std::string> lines_at_once;
  std::string commit_line;
};

void PrintTo(const LifecycleCase& c, std::ostream* os) { *os << c.name; }

class RequestLifecycleTest : public SwitchRequestTest,
                             public ::testing::WithParamInterface<LifecycleCase> {};

TEST_P(RequestLifecycleTest, LogsAtOnceAndCommitsWhenTheDelayHasPassed) {
  const LifecycleCase& c = GetParam();
  // Starting from the opposite position makes the commit visible; a STRAIGHT case would otherwise
  // look committed from the start, as Register sets false.
  plc_->CommittedStates.Set(c.switch_id, !c.diverging);

  Request(c.switch_id, c.diverging);
  EXPECT_EQ(Lines(), c.lines_at_once);

  // One millisecond before the default delay of 200 ms ends, neither the state nor the log may
  // have changed.
  AdvanceTo(199);
  EXPECT_EQ(plc_->CommittedStates.Get(c.switch_id), !c.diverging);
  EXPECT_EQ(Lines(), c.lines_at_once);

  AdvanceTo(200);
  EXPECT_EQ(plc_->CommittedStates.Get(c.switch_id), c.diverging);
  std::vector<std::string> all = c.lines_at_once;
  all.push_back(c.commit_line);
  EXPECT_EQ(Lines(), all);
}

// The two paths differ in their lines: flagged switch -1 reports the passed check at once and
// commits with "(after delay)", while switch 1 reports just the scheduling, since its check is
// still to come.
INSTANTIATE_TEST_SUITE_P(
    Paths, RequestLifecycleTest,
    ::testing::Values(
        LifecycleCase{
            "FlaggedDiverging",
            -1,
            true,
            {Info("[PLC] Received Request: Switch -1 -> DIVERGING"),
             Info("[PLC] Safety Check Passed for Switch -1. Scheduling hardware delay...")},
            Info("[PLC] Switch -1 committed to DIVERGING (after delay).")},
        LifecycleCase{
            "FlaggedStraight",
            -1,
            false,
            {Info("[PLC] Received Request: Switch -1 -> STRAIGHT"),
             Info("[PLC] Safety Check Passed for Switch -1. Scheduling hardware delay...")},
            Info("[PLC] Switch -1 committed to STRAIGHT (after delay).")},
        LifecycleCase{"UnflaggedDiverging",
                      1,
                      true,
                      {Info("[PLC] Received Request: Switch 1 -> DIVERGING"),
                       Info("[PLC] Scheduling hardware processing for Switch 1...")},
                      Info("[PLC] Switch 1 committed to DIVERGING.")},
        LifecycleCase{"UnflaggedStraight",
                      1,
                      false,
                      {Info("[PLC] Received Request: Switch 1 -> STRAIGHT"),
                       Info("[PLC] Scheduling hardware processing for Switch 1...")},
                      Info("[PLC] Switch 1 committed to STRAIGHT.")}),
    [](const ::testing::TestParamInfo<LifecycleCase>& info) { return info.param.name; });

// --- When the rules are applied ---

TEST_F(SwitchRequestTest, FlaggedSwitchDeniedAtOnceSchedulesNothing) {
  plc_->CommittedStates.Set(2, true);
  Request(-1, true);
  EXPECT_EQ(Lines(), (LogLines{Info("[PLC] Received Request: Switch -1 -> DIVERGING"),
                               Info("[PLC] Safety Interlock: Single Signal Rule Violation. "
                                    "Switch 2 is already Active. Request Denied.")}));
  // The denial comes within the request itself, so no operation may be left to commit later.
  EXPECT_EQ(scheduler_->PendingCount(), 0u);
}

TEST_F(SwitchRequestTest, FlaggedSwitchIsNotJudgedAgainWhenItCommits) {
  Request(-1, true);
  AdvanceTo(100);
  // Switch -1 leads to track 1, so from here on both rules would deny it. It still commits at 200,
  // because its check passed at 0. The three lines are the request, the passed check and the
  // commit.
  world_->OccupiedTracks = {1};
  plc_->CommittedStates.Set(2, true);
  AdvanceTo(200);
  EXPECT_TRUE(plc_->CommittedStates.Get(-1));
  EXPECT_EQ(Lines().back(), Info("[PLC] Switch -1 committed to DIVERGING (after delay)."));
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(SwitchRequestTest, UnflaggedSwitchIsJudgedAgainstTheCommitsOfItsDueTime) {
  Request(1, true);
  AdvanceTo(100);
  // Nothing was active when switch 1 was requested; the change made here, halfway through the
  // delay, is what its check at 200 finds.
  plc_->CommittedStates.Set(2, true);
  AdvanceTo(200);
  EXPECT_FALSE(plc_->CommittedStates.Get(1));
  EXPECT_EQ(Lines().back(), Info("[PLC] Safety Interlock: Single Signal Rule Violation. Switch 2 "
                                 "is already Active. Request Denied."));
  EXPECT_EQ(Lines().size(), 3u);
}

TEST_F(SwitchRequestTest, UnflaggedSwitchIsJudgedAgainstTheTrainsOfItsDueTime) {
  Request(1, true);
  AdvanceTo(100);
  // Track 2 is the target of switch 1 and was free at the request, so the denial proves that
  // occupancy is looked up when the change is due.
  world_->OccupiedTracks = {2};
  AdvanceTo(200);
  EXPECT_FALSE(plc_->CommittedStates.Get(1));
  EXPECT_EQ(Lines().back(),
            Info("[PLC] Safety Interlock: Target Track 2 is OCCUPIED. Request Denied."));
  EXPECT_EQ(Lines().size(), 3u);
}

// A change waiting for its delay is seen by no check: when the flagged switch
// is judged inside the other's delay, both pass and both end DIVERGING.
TEST_F(SwitchRequestTest, ChangesInFlightAreUnseenSoBothSwitchesEndDiverging) {
  // Switch 1 is due at 200. Switch -1 is judged at 50, while 1 is still STRAIGHT, and is due at
  // 250. At 200 switch 1 is judged while -1 is still uncommitted, so it passes, and at 250 switch
  // -1 commits without another check.
  Request(1, true);
  AdvanceTo(50);
  Request(-1, true);
  AdvanceTo(250);
  EXPECT_TRUE(plc_->CommittedStates.Get(1));
  EXPECT_TRUE(plc_->CommittedStates.Get(-1));
  EXPECT_EQ(Lines(), (LogLines{Info("[PLC] Received Request: Switch 1 -> DIVERGING"),
                               Info("[PLC] Scheduling hardware processing for Switch 1..."),
                               Info("[PLC] Received Request: Switch -1 -> DIVERGING"),
                               Info("[PLC] Safety Check Passed for Switch -1. Scheduling hardware "
                                    "delay..."),
                               Info("[PLC] Switch 1 committed to DIVERGING."),
                               Info("[PLC] Switch -1 committed to DIVERGING (after delay).")}));
}

TEST_F(SwitchRequestTest, LaterCheckSeesAnEarlierCommit) {
  // The reverse order of the test above: -1 commits at 200, before switch 1 is judged at 250, so
  // this time the second change is denied.
  Request(-1, true);
  AdvanceTo(50);
  Request(1, true);
  AdvanceTo(200);
  EXPECT_TRUE(plc_->CommittedStates.Get(-1));
  EXPECT_EQ(Lines().back(), Info("[PLC] Switch -1 committed to DIVERGING (after delay)."));
  AdvanceTo(250);
  EXPECT_FALSE(plc_->CommittedStates.Get(1));
  EXPECT_EQ(Lines().back(), Info("[PLC] Safety Interlock: Single Signal Rule Violation. Switch -1 "
                                 "is already Active. Request Denied."));
}

TEST_F(SwitchRequestTest, TwoRequestsForOneSwitchBothCommitAndTheLastStays) {
  Request(1, true);
  AdvanceTo(10);
  Request(1, false);
  AdvanceTo(210);
  EXPECT_FALSE(plc_->CommittedStates.Get(1));
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[4], Info("[PLC] Switch 1 committed to DIVERGING."));
  EXPECT_EQ(lines[5], Info("[PLC] Switch 1 committed to STRAIGHT."));
}

// No table entry and no route exist for 99, yet it is accepted and takes the unflagged path, as
// its commit line without "(after delay)" shows. Switch 1, requested at 200, is judged at 400 and
// finds 99 active.
TEST_F(SwitchRequestTest, UndefinedIdIsCommittedAndThenBlocksOtherSwitches) {
  Request(99, true);
  AdvanceTo(200);
  EXPECT_TRUE(plc_->CommittedStates.Get(99));
  EXPECT_EQ(Lines().back(), Info("[PLC] Switch 99 committed to DIVERGING."));

  Request(1, true);
  AdvanceTo(400);
  EXPECT_FALSE(plc_->CommittedStates.Get(1));
  EXPECT_EQ(Lines().back(), Info("[PLC] Safety Interlock: Single Signal Rule Violation. Switch 99 "
                                 "is already Active. Request Denied."));
}

TEST_F(SwitchRequestTest, UndefinedIdSetStraightAgainBlocksNoMore) {
  Request(99, true);
  AdvanceTo(200);
  Request(99, false);
  AdvanceTo(400);
  // Find tells a missing entry from one that is false: going back to STRAIGHT removes the
  // undefined id instead of storing false for it.
  EXPECT_EQ(plc_->CommittedStates.Find(99), std::nullopt);

  Request(1, true);
  AdvanceTo(600);
  EXPECT_TRUE(plc_->CommittedStates.Get(1));
}

// Ids a client makes up and never leaves DIVERGING are not kept: the tables
// stay as the level filled them, so no check ever has more to look at.
TEST_F(SwitchRequestTest, ManyUndefinedIdsLeaveTheTablesAsTheLevelFilledThem) {
  // The loop queues 5000 changes and switch 7 adds two, all waiting together, which the default
  // limit of 256 would refuse.
  LimitPendingTo(10000);
  const auto committed_before = plc_->CommittedStates.Entries();
  const auto flags_before = plc_->VulnerableSwitches.Entries();
  for (std::int32_t id = 1000; id < 6000; ++id) Request(id, false);
  // Switch 7 has a route in the fake world but was not registered. Both its changes are due at 200
  // and run in request order, so its entry is added and then removed again.
  Request(7, true);
  Request(7, false);
  AdvanceTo(200);
  EXPECT_EQ(plc_->CommittedStates.Entries(), committed_before);
  EXPECT_EQ(plc_->VulnerableSwitches.Entries(), flags_before);
}

// --- The limit on changes waiting for their delay ---

TEST_F(SwitchRequestTest, RefusesARequestPastThePendingLimitUntilOneCommits) {
  LimitPendingTo(2);
  EXPECT_TRUE(Taken(1, true));
  EXPECT_TRUE(Taken(2, false));
  const std::optional<SwitchRefusal> refusal = Request(-1, false);
  ASSERT_TRUE(refusal) << "the third request was taken";
  EXPECT_EQ(refusal->waiting, 2);
  EXPECT_EQ(refusal->Reason(), "2 switch changes are already waiting for the hardware.");
  EXPECT_EQ(Lines().size(), 4u);  // the refused request logged nothing
  EXPECT_EQ(scheduler_->PendingCount(), 2u);

  AdvanceTo(200);
  EXPECT_TRUE(Taken(-1, false));
}

TEST_F(SwitchRequestTest, ARequestDeniedAtOnceTakesNoPlace) {
  LimitPendingTo(1);
  plc_->CommittedStates.Set(2, true);
  EXPECT_TRUE(Taken(-1, true));  // denied by the single signal rule, nothing scheduled
  EXPECT_TRUE(Taken(1, false));
  EXPECT_FALSE(Taken(1, false));
}

struct PendingLimitCase {
  const char* name;
  std::optional<std::int32_t> limit;  // nullopt: the constructor's default
  int expected;
};

void PrintTo(const PendingLimitCase& c, std::ostream* os) { *os << c.name; }

class PendingLimitTest : public SwitchRequestTest,
                         public ::testing::WithParamInterface<PendingLimitCase> {};

TEST_P(PendingLimitTest, TakesAsManyChangesAsTheLimitAllows) {
  if (GetParam().limit) LimitPendingTo(*GetParam().limit);
  for (int i = 0; i < GetParam().expected; ++i) ASSERT_TRUE(Taken(1, false)) << i;
  EXPECT_FALSE(Taken(1, false));
}

INSTANTIATE_TEST_SUITE_P(Limits, PendingLimitTest,
                         ::testing::Values(PendingLimitCase{"Default", std::nullopt, 256},
                                           PendingLimitCase{"One", 1, 1},
                                           PendingLimitCase{"Three", 3, 3}),
                         [](const ::testing::TestParamInfo<PendingLimitCase>& info) {
                           return info.param.name;
                         });

// --- Lifetime and failures of the delayed operations ---

TEST_F(SwitchRequestTest, CommitsAfterTheSessionIsGoneStillWriteTheirLines) {
  Request(-1, false);  // commits without the world
  Request(1, true);    // judges the world when due
  // Weak pointers watch both objects without keeping them alive themselves.
  std::weak_ptr<SafetyPLC> plc = plc_;
  std::weak_ptr<testing::FakeWorld> world = world_;
  plc_.reset();
  world_.reset();
  // The fixture's own references are gone, so the queued operations are what still hold the
  // controller and the world.
  ASSERT_FALSE(plc.expired());
  ASSERT_FALSE(world.expired());

  AdvanceTo(200);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 6u);
  // Both changes are due at 200 and run in request order. Since -1 goes STRAIGHT, it does not
  // block switch 1.
  EXPECT_EQ(lines[4], Info("[PLC] Switch -1 committed to STRAIGHT (after delay)."));
  EXPECT_EQ(lines[5], Info("[PLC] Switch 1 committed to DIVERGING."));
  // Once run, the operations must release what they held, or controller and world would outlive
  // their last use.
  EXPECT_TRUE(plc.expired());
  EXPECT_TRUE(world.expired());
}

TEST_F(SwitchRequestTest, FailingOperationEndsAloneAndSilently) {
  Request(1, true);
  world_->FailQueries = true;
  ASSERT_FALSE(plc_->RequestSwitchChange(2, true, nullptr));
  const std::size_t lines_before = Lines().size();

  EXPECT_NO_THROW(AdvanceTo(200));
  EXPECT_FALSE(plc_->CommittedStates.Get(1));
  EXPECT_TRUE(plc_->CommittedStates.Get(2));
  const LogLines lines = Lines();
  EXPECT_EQ(LogLines(lines.begin() + lines_before, lines.end()),
            (LogLines{Info("[PLC] Switch 2 committed to DIVERGING.")}));
}

// --- The hardware delay ---

struct DelayCase {
  const char* name;
  std::optional<std::string> setting;
  int expected_ms;
};

void PrintTo(const DelayCase& c, std::ostream* os) { *os << c.name; }

class SwitchDelayTest : public SwitchRequestTest,
                        public ::testing::WithParamInterface<DelayCase> {};

TEST_P(SwitchDelayTest, IsReadFromTheEnvironment) {
  // Takes the place of the fixture's unset SWITCH_DELAY for this test.
  testing::ScopedEnv setting("SWITCH_DELAY", GetParam().setting);
  Request(1, true);
  // Checks the delay handed to the scheduler, so no time has to pass; the destructor drops the
  // waiting change.
  EXPECT_EQ(scheduler_->RequestedDelays(), (Delays{milliseconds(GetParam().expected_ms)}));
}

// Unusable text and out-of-range numbers give the default: 2147483648 is one past the largest
// 32-bit integer, hence 200. The smallest, -2147483648, still parses and, like -5, is raised to 0.
INSTANTIATE_TEST_SUITE_P(
    Settings, SwitchDelayTest,
    ::testing::Values(DelayCase{"Unset", std::nullopt, 200}, DelayCase{"Empty", "", 200},
                      DelayCase{"Letters", "fast", 200},
                      DelayCase{"BeyondInt32", "2147483648", 200},
                      DelayCase{"BlanksAround", " 150 ", 150}, DelayCase{"PlusSign", "+150", 150},
                      DelayCase{"Zero", "0", 0}, DelayCase{"NegativeMeansAtOnce", "-5", 0},
                      DelayCase{"Int32Minimum", "-2147483648", 0}),
    [](const ::testing::TestParamInfo<DelayCase>& info) { return info.param.name; });

// The same controller serves both requests, so a delay stored at construction or at the first
// request would fail here.
TEST_F(SwitchRequestTest, DelayIsReadAnewForEveryRequest) {
  {
    testing::ScopedEnv setting("SWITCH_DELAY", "100");
    Request(1, true);
  }
  {
    testing::ScopedEnv setting("SWITCH_DELAY", "300");
    Request(2, false);
  }
  EXPECT_EQ(scheduler_->RequestedDelays(), (Delays{milliseconds(100), milliseconds(300)}));
}

// Given settings of its own, the controller reads SWITCH_DELAY there at every
// request, and the process environment plays no part.
TEST_F(SwitchRequestTest, DelayComesFromItsOwnSettingsAnewForEveryRequest) {
  testing::ScopedEnv environment("SWITCH_DELAY", "700");
  ReadSettingsFromMap();
  settings_.Set("SWITCH_DELAY", "100");
  Request(1, true);
  settings_.Set("SWITCH_DELAY", "-5");
  Request(2, false);
  settings_.Set("SWITCH_DELAY", std::nullopt);
  Request(1, false);
  EXPECT_EQ(scheduler_->RequestedDelays(),
            (Delays{milliseconds(100), milliseconds(0), milliseconds(200)}));
}

class ImmediateCommitTest : public SwitchRequestTest,
                            public ::testing::WithParamInterface<const char*> {};

// Zero and negative delays commit at once, yet never inside the request.
TEST_P(ImmediateCommitTest, StillCommitsThroughTheScheduler) {
  testing::ScopedEnv setting("SWITCH_DELAY", GetParam());
  Request(-1, true);
  // Even with no delay the request returns before the commit; the change waits as one pending
  // operation, and its two lines are the request and the passed check.
  EXPECT_FALSE(plc_->CommittedStates.Get(-1));
  EXPECT_EQ(Lines().size(), 2u);
  EXPECT_EQ(scheduler_->PendingCount(), 1u);

  // Moving to time 0 lets no time pass but runs what is already due.
  AdvanceTo(0);
  EXPECT_TRUE(plc_->CommittedStates.Get(-1));
  EXPECT_EQ(Lines().back(), Info("[PLC] Switch -1 committed to DIVERGING (after delay)."));
}

INSTANTIATE_TEST_SUITE_P(Delays, ImmediateCommitTest, ::testing::Values("0", "-5"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Names come from the index because GoogleTest allows just letters,
                           // digits and underscores in them, which rules out "-5".
                           return info.index == 0 ? "Zero" : "Negative";
                         });

}  // namespace
}  // namespace keldane
