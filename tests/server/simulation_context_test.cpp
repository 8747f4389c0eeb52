/*
 * Checks what a freshly built session holds, that two sessions on one io_context stay apart, and
 * how idle time is measured. A session pairs a PLC, where switch positions are committed, with a
 * physics world that takes them over on Update. The idle tests write or read LastActivity, which
 * counts in clock ticks.
 */
#include "server/simulation_context.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>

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
  for (const SwitchState& item : session.Physics->State.Switches) EXPECT_FALSE(item.IsSwitched);
  // Compares addresses: the physics must refer to the very PLC the session holds, or positions
  // committed there would not reach its switches.
  EXPECT_EQ(&session.Physics->Plc, session.Plc.get());
}

TEST(SimulationContext, TwoSessionsShareNothing) {
  asio::io_context io;
  SimulationContext first(io.get_executor());
  SimulationContext second(io.get_executor());
  EXPECT_NE(first.Plc, second.Plc);
  EXPECT_NE(first.Physics, second.Physics);

  first.Plc->CommittedStates.Set(3, true);
  first.Physics->Update();
  // Both worlds are updated though only the first has a commit, so a shared store would show as
  // switch 3 thrown in the second.
  second.Physics->Update();
  EXPECT_FALSE(second.Plc->CommittedStates.Get(3));
  EXPECT_FALSE(second.Physics->GetSwitchDefinition(3)->IsSwitched);
  EXPECT_TRUE(first.Physics->GetSwitchDefinition(3)->IsSwitched);
}

TEST(SimulationContext, LastActivityIsTheConstructionTime) {
  asio::io_context io;
  std::int64_t before = ActivityClockTicks();
  SimulationContext session(io.get_executor());
  std::int64_t after = ActivityClockTicks();
  EXPECT_GE(session.LastActivity.load(), before);
  EXPECT_LE(session.LastActivity.load(), after);
}

TEST(SimulationContext, TouchResetsTheIdleTime) {
  asio::io_context io;
  SimulationContext session(io.get_executor());
  // Ten million ticks make a second, so this goes back 50,000,000 ticks.
  session.LastActivity = ActivityClockTicks() - 5 * 10'000'000LL;  // five seconds ago
  EXPECT_GE(session.SecondsSinceLastActivity(std::chrono::steady_clock::now()), 5.0);
  session.Touch();
  EXPECT_LT(session.SecondsSinceLastActivity(std::chrono::steady_clock::now()), 5.0);
}

}  // namespace
}  // namespace keldane
