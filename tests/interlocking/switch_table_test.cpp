/*
 * Exercises a table that maps 32-bit ids to booleans, where an absent id reads false through Get
 * and as nullopt through Find. The tests turn on how an id enters the table: AddIfAbsent and
 * Define make it permanent, while Set on another id keeps it only as long as it reads true. The
 * later tests cover what depends on those entries: the search for a true id, the version number,
 * the walk order and the independence of copies.
 */
#include "interlocking/switch_table.h"

#include <gtest/gtest.h>

#include <memory>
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

// Neither table of a new controller needs ids registered first, so even a negative or unknown id
// can be queried.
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
  // Turning the id true first makes the next call telling: had AddIfAbsent overwritten the entry,
  // Find would return false.
  table.Set(4, true);
  EXPECT_FALSE(table.AddIfAbsent(4, false));
  EXPECT_EQ(table.Find(4), true);
}

TEST(SwitchTableTest, SetInsertsThenOverwrites) {
  SwitchTable table;
  table.AddIfAbsent(4, false);
  table.Set(4, true);
  EXPECT_EQ(table.Find(4), true);
  table.Set(4, false);
  EXPECT_EQ(table.Find(4), false);
  table.Set(7, true);
  EXPECT_EQ(table.Find(7), true);
}

TEST(SwitchTableTest, DefineOverwritesAndKeepsTheId) {
  SwitchTable table;
  table.Define(4, true);
  table.Define(4, false);
  EXPECT_EQ(table.Find(4), false);
  // A defined id survives the change back to false, whereas an id known only through Set, such as
  // 99 in the next test, disappears at that point.
  table.Set(4, true);
  table.Set(4, false);
  EXPECT_EQ(table.Find(4), false);
}

// An id the level does not define is held only while it reads true, so ids
// a client names and never sets DIVERGING cost nothing, and no number of them
// makes the table grow.
TEST(SwitchTableTest, HoldsOtherIdsOnlyWhileTheyReadTrue) {
  SwitchTable table;
  table.AddIfAbsent(1, false);
  for (std::int32_t id = 100; id < 10100; ++id) table.Set(id, false);
  EXPECT_EQ(table.Entries(), (Entries{{1, false}}));

  table.Set(99, true);
  EXPECT_EQ(table.Entries(), (Entries{{1, false}, {99, true}}));
  table.Set(99, false);
  EXPECT_EQ(table.Find(99), std::nullopt);
  EXPECT_EQ(table.Entries(), (Entries{{1, false}}));
}

// One search: true_ids are set before it, except is the id it must skip, and expected is nullopt
// when no other id is true.
struct FirstTrueCase {
  const char* name;
  std::vector<std::int32_t> true_ids;
  std::int32_t except;
  std::optional<std::int32_t> expected;
};

TEST(SwitchTableTest, FirstTrueExceptIsTheLowestOtherTrueId) {
  const FirstTrueCase cases[] = {
      {"none", {}, 3, std::nullopt},
      {"only the excepted id", {3}, 3, std::nullopt},
      {"another id", {5}, 3, 5},
      {"lowest of several", {5, -6, 99}, 3, -6},
      {"lowest is the excepted id", {-6, 5, 99}, -6, 5},
  };
  for (const FirstTrueCase& c : cases) {
    SCOPED_TRACE(c.name);
    SwitchTable table;
    // These five ids exist as false entries, so the search must pass over them. Id 99 is not among
    // them and enters through Set alone.
    for (std::int32_t id : {-6, -3, 0, 3, 5}) table.AddIfAbsent(id, false);
    for (std::int32_t id : c.true_ids) table.Set(id, true);
    EXPECT_EQ(table.FirstTrueExcept(c.except), c.expected);
  }
}

TEST(SwitchTableTest, VersionGoesUpOnlyWhenAnIdReadsDifferently) {
  SwitchTable table;
  table.AddIfAbsent(1, false);
  table.Define(2, false);
  const std::uint64_t start = table.Version();
  table.Set(1, false);
  // An absent id already reads false, so this changes no reading and leaves the version alone.
  table.Set(99, false);
  table.Define(2, false);
  EXPECT_EQ(table.Version(), start);

  table.Set(1, true);
  EXPECT_EQ(table.Version(), start + 1);
  // Three more changes follow the first: 99 becomes true, 99 becomes false again, and 2 becomes
  // true, which gives start + 4. Dropping the entry for 99 counts once, as a change of reading.
  table.Set(99, true);
  table.Set(99, false);
  table.Define(2, true);
  EXPECT_EQ(table.Version(), start + 4);
}

TEST(SwitchTableTest, WalksInAscendingIdOrder) {
  SwitchTable table;
  for (std::int32_t id : {5, -3, 0, 99, -6}) table.AddIfAbsent(id, id > 0);
  EXPECT_EQ(table.Entries(),
            (Entries{{-6, false}, {-3, false}, {0, false}, {5, true}, {99, true}}));
}

// A copy starts with the entries of its original and then goes its own way,
// whichever of the two changes first, by any of the changing calls.
TEST(SwitchTableTest, ACopyAndItsOriginalChangeApart) {
  SwitchTable original;
  original.AddIfAbsent(1, false);
  original.Define(2, true);
  const Entries before{{1, false}, {2, true}};

  SwitchTable copy = original;
  copy.Set(1, true);
  copy.Define(3, true);
  copy.Set(2, false);
  EXPECT_EQ(original.Entries(), before);
  EXPECT_EQ(copy.Entries(), (Entries{{1, true}, {2, false}, {3, true}}));

  // This time the original changes after the copy is made, the reverse of the case above.
  SwitchTable second = original;
  original.AddIfAbsent(4, true);
  EXPECT_EQ(second.Entries(), before);
  EXPECT_EQ(original.Entries(), (Entries{{1, false}, {2, true}, {4, true}}));
}

}  // namespace
}  // namespace keldane
