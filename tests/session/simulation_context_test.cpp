#include "session/simulation_context.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <vector>

namespace keldane {
namespace {

TEST(SimulationContext, NewSessionHasTheLevelAllStraight) {
  asio::io_context io;
  SimulationContext session(io.get_executor());
  EXPECT_TRUE(session.Clients.empty());
  auto committed = session.Plc->CommittedStates.Entries();
  ASSERT_EQ(committed.size(), 12u);
  for (const auto& [id, position] : committed) EXPECT_FALSE(position) << id;
  ASSERT_EQ(session.Physics->State.Switches.size(), 12u);
  EXPECT_EQ(session.Physics->State.IsSwitched, std::vector<bool>(12, false));
  // Compares addresses: the world must refer to the session's own controller, or commits made
  // there would never reach its switches.
  EXPECT_EQ(&session.Physics->Plc, session.Plc.get());
}

TEST(SimulationContext, TwoSessionsShareNothing) {
  asio::io_context io;
  SimulationContext first(io.get_executor());
  SimulationContext second(io.get_executor());
  EXPECT_NE(first.Plc, second.Plc);
  EXPECT_NE(first.Physics, second.Physics);

  first.Plc->CommittedStates.Set(3, true);
  // Both worlds tick, because IsSwitched is only refreshed by Update; without the second call the
  // check on the other world would prove nothing.
  first.Physics->Update();
  second.Physics->Update();
  EXPECT_FALSE(second.Plc->CommittedStates.Get(3));
  constexpr std::size_t kSwitch3 = 4;  // its place in the level's list
  EXPECT_FALSE(second.Physics->State.IsSwitched[kSwitch3]);
  EXPECT_TRUE(first.Physics->State.IsSwitched[kSwitch3]);
}

// What never changes is built once: every world reads the same segments and
// switch definitions, and a world that adds a switch adds it to itself alone.
TEST(SimulationContext, SessionsShareTheLevelButNotItsChanges) {
  asio::io_context io;
  SimulationContext first(io.get_executor());
  SimulationContext second(io.get_executor());
  // Equal addresses, not merely equal values, show that the segments are shared rather than
  // copied.
  EXPECT_EQ(&first.Physics->Tracks[0], &second.Physics->Tracks[0]);
  EXPECT_EQ(first.Physics->GetSwitchDefinition(3), second.Physics->GetSwitchDefinition(3));

  first.Physics->AddSwitch(42, false, {1, 0.0, 1.0}, {2, 0.0, 1.0});
  EXPECT_EQ(first.Physics->State.Switches.size(), 13u);
  EXPECT_EQ(second.Physics->State.Switches.size(), 12u);
  EXPECT_EQ(second.Physics->GetSwitchDefinition(42), nullptr);
}

TEST(SimulationContext, LastActivityIsTheConstructionTime) {
  asio::io_context io;
  // The two clock readings bracket the construction, so the check holds however slowly the test
  // runs.
  std::int64_t before = ActivityClockTicks();
  SimulationContext session(io.get_executor());
  std::int64_t after = ActivityClockTicks();
  EXPECT_GE(session.LastActivity.load(), before);
  EXPECT_LE(session.LastActivity.load(), after);
}

TEST(SimulationContext, TouchResetsTheIdleTime) {
  using namespace std::chrono_literals;
  asio::io_context io;
  SimulationContext session(io.get_executor());
  const std::chrono::steady_clock::time_point now{1000h};
  session.LastActivity = ActivityClockTicks(now - 5s);
  EXPECT_EQ(SimulationContext::SecondsSinceActivity(session.LastActivity.load(), now), 5.0);
  session.Touch(now);
  EXPECT_EQ(SimulationContext::SecondsSinceActivity(session.LastActivity.load(), now), 0.0);
  EXPECT_EQ(SimulationContext::SecondsSinceActivity(session.LastActivity.load(), now + 1500ms),
            1.5);

  // Without a time, the time it is called (the test's time is far ahead of it).
  const std::int64_t before = ActivityClockTicks();
  session.Touch();
  EXPECT_GE(session.LastActivity.load(), before);
  EXPECT_LE(session.LastActivity.load(), ActivityClockTicks());
}

}  // namespace
}  // namespace keldane
