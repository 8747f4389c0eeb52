#include "net/connection_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace keldane {
namespace {

using Slot = ConnectionBudget::Slot;
using Refusal = ConnectionBudget::Refusal;

// A budget of four connections, two pending per address, at most two
// sessions per address, that records which connections it evicted.
class ConnectionBudgetTest : public ::testing::Test {
 protected:
  // Admits connection `name` from `address`; the slot, or nothing.
  std::optional<Slot> Admit(const std::string& address, const std::string& name) {
    ConnectionBudget::Admission admission =
        budget_.Admit(address, [this, name] { evicted_.push_back(name); });
    last_refusal_ = admission.refusal;
    return std::move(admission.slot);
  }

  ConnectionBudget budget_{BudgetLimits{
      .connections = 4, .slack = 2, .pending_per_address = 2, .sessions_per_address = 2}};
  std::vector<std::string> evicted_;
  Refusal last_refusal_{};
};

TEST_F(ConnectionBudgetTest, RefusesAnAddressPastItsPendingConnections) {
  std::optional<Slot> a1 = Admit("10.0.0.1", "a1");
  std::optional<Slot> a2 = Admit("10.0.0.1", "a2");
  EXPECT_FALSE(Admit("10.0.0.1", "a3"));
  EXPECT_EQ(last_refusal_, Refusal::TooManyPendingFromAddress);
  EXPECT_TRUE(Admit("10.0.0.2", "b1"));  // another address is not held up

  // One that has sent its login line no longer counts as pending.
  a1->LoginLineArrived();
  EXPECT_TRUE(Admit("10.0.0.1", "a3"));
  EXPECT_TRUE(evicted_.empty());
}

TEST_F(ConnectionBudgetTest, WhenFullTheOldestPendingConnectionGivesWay) {
  std::optional<Slot> a = Admit("10.0.0.1", "a");
  std::optional<Slot> b = Admit("10.0.0.2", "b");
  std::optional<Slot> c = Admit("10.0.0.3", "c");
  std::optional<Slot> d = Admit("10.0.0.4", "d");
  a->LoginLineArrived();  // a is logging in: it stays

  std::optional<Slot> e = Admit("10.0.0.5", "e");
  ASSERT_TRUE(e);
  EXPECT_EQ(evicted_, std::vector<std::string>{"b"});
  EXPECT_EQ(budget_.Held(), 5u);  // b is on its way out
  EXPECT_EQ(budget_.Evicting(), 1u);

  std::optional<Slot> f = Admit("10.0.0.6", "f");
  EXPECT_EQ(evicted_, (std::vector<std::string>{"b", "c"}));
  b.reset();
  c.reset();
  EXPECT_EQ(budget_.Held(), 4u);
  EXPECT_EQ(budget_.Evicting(), 0u);
}

TEST_F(ConnectionBudgetTest, SessionsNeverGiveWayAndANewcomerIsRefused) {
  std::vector<Slot> sessions;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    std::optional<Slot> slot = Admit(address, address);
    slot->LoginLineArrived();
    ASSERT_TRUE(slot->StartSession());
    sessions.push_back(std::move(*slot));
  }
  EXPECT_FALSE(Admit("10.0.0.5", "late"));
  EXPECT_EQ(last_refusal_, Refusal::Full);
  EXPECT_TRUE(evicted_.empty());

  sessions.pop_back();  // a session ends: there is room again
  EXPECT_TRUE(Admit("10.0.0.5", "late"));
}

TEST_F(ConnectionBudgetTest, ALoginLineThatBeatsItsEvictionKeepsTheConnection) {
  std::vector<Slot> slots;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    slots.push_back(std::move(*Admit(address, address)));
  }
  std::optional<Slot> newcomer = Admit("10.0.0.5", "newcomer");
  ASSERT_EQ(evicted_, std::vector<std::string>{"10.0.0.1"});
  slots[0].LoginLineArrived();  // before its worker got to the eviction
  EXPECT_EQ(budget_.Evicting(), 0u);
  EXPECT_TRUE(slots[0].StartSession());
  EXPECT_EQ(budget_.Pending(), 4u);
}

TEST_F(ConnectionBudgetTest, LimitsSessionsPerAddress) {
  std::vector<Slot> slots;
  for (int i = 0; i < 3; ++i) {
    std::optional<Slot> slot = Admit("10.0.0.1", "s");
    slot->LoginLineArrived();
    slots.push_back(std::move(*slot));
  }
  EXPECT_TRUE(slots[0].StartSession());
  EXPECT_TRUE(slots[1].StartSession());
  EXPECT_FALSE(slots[2].StartSession());
  slots.erase(slots.begin());  // a session ends
  EXPECT_TRUE(slots[1].StartSession());
}

TEST(ConnectionBudget, SessionsPerAddressAreUnlimitedAtZero) {
  ConnectionBudget budget(BudgetLimits{.connections = 100, .pending_per_address = 100});
  std::vector<Slot> slots;
  for (int i = 0; i < 50; ++i) {
    std::optional<Slot> slot = budget.Admit("10.0.0.1", [] {}).slot;
    slot->LoginLineArrived();
    EXPECT_TRUE(slot->StartSession());
    slots.push_back(std::move(*slot));
  }
}

TEST(ConnectionBudget, WaitForRoomBlocksUntilASlotIsGivenBack) {
  ConnectionBudget budget(BudgetLimits{.connections = 1, .slack = 1, .pending_per_address = 4});
  std::optional<Slot> first = budget.Admit("10.0.0.1", [] {}).slot;
  std::optional<Slot> second = budget.Admit("10.0.0.1", [] {}).slot;  // evicts the first
  ASSERT_TRUE(second);
  EXPECT_EQ(budget.Held(), 2u);

  // The slot is given back once this thread is about to wait for room; the
  // wait ends only once it was.
  std::latch waiting(1);
  std::atomic<bool> released = false;
  std::thread releaser([&] {
    waiting.wait();
    released = true;
    first.reset();
  });
  waiting.count_down();
  budget.WaitForRoom();
  EXPECT_TRUE(released);
  EXPECT_EQ(budget.Held(), 1u);
  releaser.join();
}

TEST(ConnectionBudget, ASlotGivesItsPlaceBackOnceWhereverItMoves) {
  ConnectionBudget budget(BudgetLimits{.connections = 4, .pending_per_address = 4});
  std::optional<Slot> slot = budget.Admit("10.0.0.1", [] {}).slot;
  Slot moved = std::move(*slot);
  slot.reset();
  EXPECT_EQ(budget.Held(), 1u);
  Slot assigned;
  assigned = std::move(moved);
  EXPECT_EQ(budget.Held(), 1u);
  assigned = Slot();
  EXPECT_EQ(budget.Held(), 0u);
  EXPECT_TRUE(Slot().StartSession());  // a slot of no budget limits nothing
}

}  // namespace
}  // namespace keldane
