#include "interlocking/switch_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "interlocking/safety_plc.h"
#include "support/manual_scheduler.h"

namespace keldane {
namespace {

using Entries = std::vector<std::pair<std::int32_t, bool>>;

TEST(SwitchTableTest, AbsentIdReadsFalseAndIsNotFound) {
  SwitchTable table;
  EXPECT_FALSE(table.Get(5));
  EXPECT_EQ(table.Find(5), std::nullopt);
  EXPECT_TRUE(table.Entries().empty());
}

TEST(SwitchTableTest, NewControllerReadsStraightAndUnflaggedForEveryId) {
  auto plc = std::make_shared<SafetyPLC>(std::make_shared<testing::ManualScheduler>());
  for (std::int32_t id : {-1, 0, 1, 99}) {
    EXPECT_FALSE(plc->CommittedStates.Get(id)) << id;
    EXPECT_FALSE(plc->VulnerableSwitches.Get(id)) << id;
  }
}

TEST(SwitchTableTest, AddIfAbsentKeepsAnExistingEntry) {
  SwitchTable table;
  EXPECT_TRUE(table.AddIfAbsent(4, false));
  table.Set(4, true);
  EXPECT_FALSE(table.AddIfAbsent(4, false));
  EXPECT_EQ(table.Find(4), true);
}

TEST(SwitchTableTest, SetInsertsThenOverwrites) {
  SwitchTable table;
  table.Set(4, false);
  EXPECT_EQ(table.Find(4), false);
  table.Set(4, true);
  EXPECT_EQ(table.Find(4), true);
}

TEST(SwitchTableTest, UnregisteredIdTakesPartInEveryLaterWalk) {
  SwitchTable table;
  table.AddIfAbsent(1, false);
  table.Set(99, true);
  EXPECT_EQ(table.Entries(), (Entries{{1, false}, {99, true}}));
  EXPECT_EQ(table.Entries(), (Entries{{1, false}, {99, true}}));
}

TEST(SwitchTableTest, WalksInAscendingIdOrder) {
  SwitchTable table;
  for (std::int32_t id : {5, -3, 0, 99, -6}) table.Set(id, id > 0);
  EXPECT_EQ(table.Entries(),
            (Entries{{-6, false}, {-3, false}, {0, false}, {5, true}, {99, true}}));
}

TEST(SwitchTableTest, WalkWhileAnotherThreadWritesNeverFails) {
  SwitchTable table;
  constexpr std::int32_t kWrites = 20000;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (std::int32_t i = 0; i < kWrites; ++i) {
      table.Set(i % 100 - 50, i % 2 == 0);  // overwrites
      table.AddIfAbsent(1000 + i, false);   // inserts
    }
    done = true;
  });

  std::size_t previousSize = 0;
  bool lastWalk = false;
  while (!lastWalk) {
    lastWalk = done;
    Entries walk = table.Entries();
    ASSERT_GE(walk.size(), previousSize);
    for (std::size_t i = 1; i < walk.size(); ++i) ASSERT_LT(walk[i - 1].first, walk[i].first);
    previousSize = walk.size();
  }
  writer.join();
  EXPECT_EQ(previousSize, 100u + kWrites);
}

}  // namespace
}  // namespace keldane
