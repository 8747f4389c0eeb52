/*
 * Drives a connection budget through the life of its slots: admission, arrival of the login line,
 * session start and release. A full budget makes room by evicting a pending connection, or it
 * admits a contender that may take a session's place when it logs in. Eviction here is only a
 * callback that records a name and a reason, so an evicted slot keeps its place until the test
 * destroys it. The tests therefore check the counts both before and after that release. Most use
 * the fixture's helpers, while the last ones build their own budgets to cover address blocks,
 * waiting callbacks and moves of slots.
 */
#include "net/connection_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace keldane {
namespace {

using Slot = ConnectionBudget::Slot;
using Refusal = ConnectionBudget::Refusal;
using SessionStart = ConnectionBudget::SessionStart;
using Reason = ConnectionBudget::Eviction::Reason;

using Activity = std::shared_ptr<std::atomic<std::int64_t>>;

// A session's activity as the budget reads it.
ConnectionBudget::ActivityTime Watch(const Activity& activity) { return activity; }

// A budget that records which connections it evicted and why.
class BudgetFixture : public ::testing::Test {
 protected:
  explicit BudgetFixture(BudgetLimits limits) : budget_(limits) {}

  // One call of an eviction callback. The name is the one given at admission, while the newcomer
  // is an address, filled in for fair-share evictions and empty when a newer connection pushed out
  // a pending one.
  struct Evicted {
    std::string name;
    Reason reason;
    std::string newcomer;

    bool operator==(const Evicted&) const = default;
  };

  // Admits connection `name` from `address`; the slot, or nothing.
  std::optional<Slot> Admit(const std::string& address, const std::string& name) {
    return Record(budget_.Admit(address, Recorder(name)));
  }
  // Admits a connection whose client is not known yet; the test names it later through SetAddress.
  std::optional<Slot> AdmitFromProxy(const std::string& name) {
    return Record(budget_.AdmitFromProxy(Recorder(name)));
  }

  // A session from `address`, idle since `since`; its activity is kept so
  // that the test can move it.
  Slot Session(const std::string& address, std::int64_t since, const std::string& name = {}) {
    std::optional<Slot> slot = Admit(address, name.empty() ? address : name);
    // A non-fatal check, because the fatal ASSERT macros return without a value and cannot be used
    // in a function that returns a slot.
    EXPECT_TRUE(slot);
    slot->LoginLineArrived();
    EXPECT_EQ(StartSession(*slot, since), SessionStart::Started);
    return std::move(*slot);
  }

  SessionStart StartSession(Slot& slot, std::int64_t since) {
    // Activities are appended in the order of the StartSession calls, so activities_[1] belongs to
    // the second session started through the fixture. Storing a larger number there makes that
    // session look more recently active.
    activities_.push_back(std::make_shared<std::atomic<std::int64_t>>(since));
    return slot.StartSession(Watch(activities_.back()));
  }

  std::vector<std::string> EvictedNames() const {
    std::vector<std::string> names;
    for (const Evicted& evicted : evicted_) names.push_back(evicted.name);
    return names;
  }

  ConnectionBudget budget_;
  std::vector<Evicted> evicted_;
  std::vector<Activity> activities_;
  // Overwritten by each admission made through the fixture, successful ones included, so it means
  // something only right after a refused one.
  Refusal last_refusal_{};

 private:
  ConnectionBudget::Evict Recorder(const std::string& name) {
    // The name is captured by value because an eviction can come long after the Admit call that
    // supplied it has returned.
    return [this, name](const ConnectionBudget::Eviction& why) {
      evicted_.push_back({name, why.reason, why.newcomer});
    };
  }
  std::optional<Slot> Record(ConnectionBudget::Admission admission) {
    last_refusal_ = admission.refusal;
    // The slot is moved out so that its place in the budget passes to the caller instead of ending
    // with the admission.
    return std::move(admission.slot);
  }
};

// Four connections, two pending per address, at most two sessions per
// address, two contenders.
class ConnectionBudgetTest : public BudgetFixture {
 protected:
  ConnectionBudgetTest()
      : BudgetFixture(BudgetLimits{.connections = 4,
                                   .slack = 4,
                                   .pending_per_address = 2,
                                   .sessions_per_address = 2,
                                   .contenders = 2}) {}
};

TEST_F(ConnectionBudgetTest, RefusesAnAddressPastItsPendingConnections) {
  std::optional<Slot> a1 = Admit("10.0.0.1", "a1");
  std::optional<Slot> a2 = Admit("10.0.0.1", "a2");
  EXPECT_FALSE(Admit("10.0.0.1", "a3"));
  EXPECT_EQ(last_refusal_, Refusal::TooManyPendingFromAddress);
  EXPECT_EQ(budget_.Explain(last_refusal_), "2 of its connections are already waiting to log in.");
  // The returned slot is a temporary, so its place is given back at the end of this statement and
  // does not count in the steps that follow.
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
  EXPECT_EQ(evicted_, (std::vector<Evicted>{{"b", Reason::NewerConnection, ""}}));
  // Eviction does not free a place by itself: a, b, c, d and e are all still held, one more than
  // the four connections allowed.
  EXPECT_EQ(budget_.Held(), 5u);  // b is on its way out
  EXPECT_EQ(budget_.Evicting(), 1u);

  std::optional<Slot> f = Admit("10.0.0.6", "f");
  // b is already being evicted and is not picked twice, so the next oldest pending connection, c,
  // goes. Releasing both leaves a, d, e and f.
  EXPECT_EQ(EvictedNames(), (std::vector<std::string>{"b", "c"}));
  b.reset();
  c.reset();
  EXPECT_EQ(budget_.Held(), 4u);
  EXPECT_EQ(budget_.Evicting(), 0u);
}

TEST_F(ConnectionBudgetTest, WhenEveryAddressHoldsOneSessionANewcomerIsRefused) {
  std::vector<Slot> sessions;
  for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4"}) {
    sessions.push_back(Session(address, 1));
  }
  // The newcomer's address has no session and the others have one each. A gap of one is too small
  // to claim a share, and no connection is pending that could give way.
  EXPECT_FALSE(Admit("10.0.0.5", "late"));
  EXPECT_EQ(last_refusal_, Refusal::Full);
  EXPECT_EQ(budget_.Explain(last_refusal_), "all 4 connections are sessions.");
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
  // All four are pending, so the first admitted is the one chosen.
  ASSERT_EQ(EvictedNames(), std::vector<std::string>{"10.0.0.1"});
  slots[0].LoginLineArrived();  // before its worker got to the eviction
  EXPECT_EQ(budget_.Evicting(), 0u);
  EXPECT_EQ(StartSession(slots[0], 1), SessionStart::Started);
  // Five slots are held: the rescued one is now a session, and the other three and the newcomer
  // are still pending.
  EXPECT_EQ(budget_.Pending(), 4u);
}

TEST_F(ConnectionBudgetTest, LimitsSessionsPerAddress) {
  std::vector<Slot> slots;
  for (int i = 0; i < 3; ++i) {
    std::optional<Slot> slot = Admit("10.0.0.1", "s");
    // Sending the login line before the next admission keeps the pending count under its limit of
    // two, so that the session cap alone is tested.
    slot->LoginLineArrived();
    slots.push_back(std::move(*slot));
  }
  EXPECT_EQ(StartSession(slots[0], 1), SessionStart::Started);
  EXPECT_EQ(StartSession(slots[1], 1), SessionStart::Started);
  EXPECT_EQ(StartSession(slots[2], 1), SessionStart::AddressHasMost);
  slots.erase(slots.begin());  // a session ends
  // The erase shifts the vector, so slots[1] is the slot refused just above. A refused start
  // leaves the slot usable, and it succeeds once the address is down to one session.
  EXPECT_EQ(StartSession(slots[1], 1), SessionStart::Started);
}

// The same with no cap on sessions per address, so that one address can
// fill the budget.
class FairShareTest : public BudgetFixture {
 protected:
  FairShareTest()
      : BudgetFixture(BudgetLimits{
            .connections = 4, .slack = 4, .pending_per_address = 2, .contenders = 2}) {}
};

TEST_F(FairShareTest, ALoginFromAnotherAddressTakesTheLongestIdleSessionsPlace) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) {
    // The sessions have been idle since 10, 20, 30 and 40. Moving the first to 50 leaves a1, at
    // 20, as the longest idle.
    sessions.push_back(Session("10.0.0.1", 10 * (i + 1), "a" + std::to_string(i)));
  }
  // a0 has sent a line since: a1 is now the longest idle.
  activities_[0]->store(50);

  std::optional<Slot> newcomer = Admit("10.0.0.2", "b");
  ASSERT_TRUE(newcomer);  // a contender: it holds a place above the budget
  EXPECT_EQ(budget_.Contenders(), 1u);
  EXPECT_TRUE(evicted_.empty());  // nothing is evicted before it logs in

  newcomer->LoginLineArrived();
  EXPECT_EQ(StartSession(*newcomer, 60), SessionStart::Started);
  // The place is taken only when the newcomer's session starts. From here it is a session and no
  // longer a contender, while a1 stays held until its slot is erased.
  EXPECT_EQ(evicted_, (std::vector<Evicted>{{"a1", Reason::FairShare, "10.0.0.2"}}));
  EXPECT_EQ(budget_.Contenders(), 0u);
  EXPECT_EQ(budget_.Evicting(), 1u);

  sessions.erase(sessions.begin() + 1);  // a1 closes
  EXPECT_EQ(budget_.Held(), 4u);
  EXPECT_EQ(budget_.Evicting(), 0u);
}

TEST_F(FairShareTest, SharesGrowEvenThenNewcomersAreRefused) {
  std::vector<Slot> sessions;
  sessions.push_back(Session("10.0.0.1", 1, "a1"));
  sessions.push_back(Session("10.0.0.1", 2, "a2"));
  sessions.push_back(Session("10.0.0.2", 3, "b"));
  sessions.push_back(Session("10.0.0.3", 4, "c"));

  // One session fewer than the most: a swap would only move the surplus.
  EXPECT_FALSE(Admit("10.0.0.2", "b2"));
  EXPECT_EQ(last_refusal_, Refusal::Full);
  // Two fewer: it may claim a share.
  std::optional<Slot> d = Admit("10.0.0.4", "d");
  ASSERT_TRUE(d);
  d->LoginLineArrived();
  EXPECT_EQ(StartSession(*d, 5), SessionStart::Started);
  // With 0 sessions against 2 the claim holds, and the loser is the longest idle session of the
  // address that has the most: a1, idle since 1, rather than a2, idle since 2.
  EXPECT_EQ(evicted_, (std::vector<Evicted>{{"a1", Reason::FairShare, "10.0.0.4"}}));

  // One each now.
  EXPECT_FALSE(Admit("10.0.0.5", "e"));
  EXPECT_EQ(evicted_.size(), 1u);
}

TEST_F(FairShareTest, SessionsOfOneAddressNeverEvictEachOther) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Session("10.0.0.1", i));
  // The address with the most sessions is the newcomer's own, so it has no one to claim a share
  // from.
  EXPECT_FALSE(Admit("10.0.0.1", "fifth"));
  EXPECT_EQ(last_refusal_, Refusal::Full);
  EXPECT_TRUE(evicted_.empty());
}

TEST_F(FairShareTest, AContenderThatNeverLogsInEvictsNothing) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Session("10.0.0.1", i));
  for (int round = 0; round < 3; ++round) {
    // Each round's slot is destroyed at the end of the loop body, which gives the contender's
    // place back before the next round asks for one.
    std::optional<Slot> silent = Admit("10.0.0.2", "silent");
    ASSERT_TRUE(silent);
  }
  std::optional<Slot> line_but_no_login = Admit("10.0.0.2", "refused");
  line_but_no_login->LoginLineArrived();
  // Sending a login line is not enough to evict anyone; a contender dropped before StartSession
  // leaves the four sessions untouched.
  line_but_no_login.reset();
  EXPECT_TRUE(evicted_.empty());
  EXPECT_EQ(budget_.Contenders(), 0u);
  EXPECT_EQ(budget_.Held(), 4u);
}

TEST_F(FairShareTest, TheOldestWaitingContenderGivesWay) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Session("10.0.0.1", i));
  std::optional<Slot> first = Admit("10.0.0.2", "first");
  std::optional<Slot> logging_in = Admit("10.0.0.3", "logging in");
  logging_in->LoginLineArrived();  // no longer gives way

  std::optional<Slot> third = Admit("10.0.0.4", "third");
  ASSERT_TRUE(third);
  // Both contender places were in use, and only "first" had not yet sent its login line, so it is
  // the one that yields.
  EXPECT_EQ(evicted_, (std::vector<Evicted>{{"first", Reason::NewerConnection, ""}}));
  // Both places are taken by contenders that will not give way.
  third->LoginLineArrived();
  // This address has 0 sessions against 4 and could claim a share, but the contenders "logging in"
  // and "third" hold both places.
  EXPECT_FALSE(Admit("10.0.0.5", "fourth"));
  EXPECT_EQ(last_refusal_, Refusal::Full);
}

TEST_F(FairShareTest, AContenderThatLostItsClaimIsRefusedAtLogin) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 3; ++i) sessions.push_back(Session("10.0.0.1", i));
  sessions.push_back(Session("10.0.0.3", 1));
  std::optional<Slot> contender = Admit("10.0.0.3", "contender");  // 1 against 3
  ASSERT_TRUE(contender);

  sessions.erase(sessions.begin());  // 10.0.0.1 is down to 2
  sessions.push_back(Session("10.0.0.4", 1));
  contender->LoginLineArrived();
  EXPECT_EQ(StartSession(*contender, 9), SessionStart::Full);
  EXPECT_TRUE(evicted_.empty());
}

TEST_F(FairShareTest, AContenderFindingRoomAtLoginEvictsNothing) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Session("10.0.0.1", i));
  std::optional<Slot> contender = Admit("10.0.0.2", "contender");
  sessions.pop_back();
  contender->LoginLineArrived();
  // The session that ended left three, so the contender becomes the fourth within the budget and
  // needs no one's place.
  EXPECT_EQ(StartSession(*contender, 9), SessionStart::Started);
  EXPECT_TRUE(evicted_.empty());
  EXPECT_EQ(budget_.Contenders(), 0u);
  EXPECT_EQ(budget_.Held(), 4u);
}

TEST_F(FairShareTest, ASessionThatHasEndedIsTakenFirstWhenItsKeyIsOldest) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Session("10.0.0.1", 10 + i, std::to_string(i)));
  // The keys start at 10, 11, 12 and 13, and the second then moves to 100. Among the sessions
  // still running the third, at 12, would be the longest idle, yet the ended one, last seen at 10,
  // goes first.
  activities_[0].reset();  // the session has gone, its slot not yet
  activities_[1]->store(100);
  std::optional<Slot> newcomer = Admit("10.0.0.2", "b");
  newcomer->LoginLineArrived();
  EXPECT_EQ(StartSession(*newcomer, 1), SessionStart::Started);
  EXPECT_EQ(EvictedNames(), std::vector<std::string>{"0"});
}

TEST_F(ConnectionBudgetTest, AProxiedConnectionCountsUnderTheAddressItsHeaderNames) {
  // Before their headers, they count under no address.
  std::vector<Slot> proxied;
  // Three pending connections are accepted here although the limit is two per address, because
  // that limit cannot apply until an address is known.
  for (int i = 0; i < 3; ++i) proxied.push_back(std::move(*AdmitFromProxy("p")));
  EXPECT_EQ(proxied[0].SetAddress("203.0.113.7"), std::nullopt);
  EXPECT_EQ(proxied[1].SetAddress("203.0.113.7"), std::nullopt);
  EXPECT_EQ(proxied[2].SetAddress("203.0.113.7"), Refusal::TooManyPendingFromAddress);
  // A refusal from SetAddress leaves the slot without an address, so it can still be given another
  // one.
  EXPECT_EQ(proxied[2].SetAddress("203.0.113.8"), std::nullopt);
  EXPECT_FALSE(Admit("203.0.113.7", "direct"));  // that address has its most pending

  // Its sessions count there too.
  for (int i = 0; i < 2; ++i) {
    proxied[i].LoginLineArrived();
    EXPECT_EQ(StartSession(proxied[i], 1), SessionStart::Started);
  }
  // The first two are sessions now, so the address has no pending connections and admission
  // succeeds. The cap of two sessions stops this one only at StartSession.
  std::optional<Slot> third = Admit("203.0.113.7", "third");
  third->LoginLineArrived();
  EXPECT_EQ(StartSession(*third, 1), SessionStart::AddressHasMost);
}

TEST_F(FairShareTest, AProxiedContenderMustClaimAShareOnceItsHeaderNamesItsClient) {
  std::vector<Slot> sessions;
  for (int i = 0; i < 4; ++i) sessions.push_back(Session("10.0.0.1", i));
  // The budget is full of sessions, but a proxied connection is let in as a contender before its
  // client is known; the share test waits for SetAddress.
  std::optional<Slot> same = AdmitFromProxy("same");
  ASSERT_TRUE(same);
  // The header names the address that already holds all four sessions, so there is no share to
  // claim.
  EXPECT_EQ(same->SetAddress("10.0.0.1"), Refusal::Full);
  std::optional<Slot> other = AdmitFromProxy("other");
  EXPECT_EQ(other->SetAddress("10.0.0.2"), std::nullopt);
  other->LoginLineArrived();
  EXPECT_EQ(StartSession(*other, 9), SessionStart::Started);
  EXPECT_EQ(evicted_.size(), 1u);
}

// Addresses of one network block count as one source, in the pending limit
// and in the session cap alike.
TEST(ConnectionBudget, AddressesOfOneBlockCountAsOneSource) {
  // At most six of the 16 connections are held at once, so no eviction takes place and the empty
  // callbacks passed to this budget are not needed.
  ConnectionBudget budget(BudgetLimits{.connections = 16,
                                       .pending_per_address = 2,
                                       .sessions_per_address = 2,
                                       .ipv4_block = 24,
                                       .ipv6_block = 64});
  std::vector<Slot> slots;
  slots.push_back(std::move(*budget.Admit("10.0.0.1", {}).slot));
  slots.push_back(std::move(*budget.Admit("10.0.0.2", {}).slot));
  ConnectionBudget::Admission third = budget.Admit("10.0.0.3", {});
  EXPECT_FALSE(third.slot);
  EXPECT_EQ(third.refusal, Refusal::TooManyPendingFromAddress);
  EXPECT_TRUE(budget.Admit("10.0.1.1", {}).slot);

  for (const char* neighbour : {"2001:db8::1", "2001:db8::2"}) {
    slots.push_back(std::move(*budget.AdmitFromProxy({}).slot));
    EXPECT_EQ(slots.back().SetAddress(neighbour), std::nullopt);
  }
  std::optional<Slot> refused = budget.AdmitFromProxy({}).slot;
  EXPECT_EQ(refused->SetAddress("2001:db8::3"), Refusal::TooManyPendingFromAddress);
  // The fourth group, 1 instead of 0, lies inside the first 64 bits, so this address belongs to
  // another source than the two neighbours.
  EXPECT_EQ(refused->SetAddress("2001:db8:0:1::1"), std::nullopt);

  auto activity = std::make_shared<std::atomic<std::int64_t>>(0);
  for (Slot& slot : slots) slot.LoginLineArrived();
  EXPECT_EQ(slots[0].StartSession(Watch(activity)), SessionStart::Started);
  EXPECT_EQ(slots[1].StartSession(Watch(activity)), SessionStart::Started);
  std::optional<Slot> third_session = budget.Admit("10.0.0.200", {}).slot;
  third_session->LoginLineArrived();
  EXPECT_EQ(third_session->StartSession(Watch(activity)), SessionStart::AddressHasMost);
}

TEST(ConnectionBudget, SessionsPerAddressAreUnlimitedAtZero) {
  // The session cap is left at its default here, and fifty sessions from one address all start.
  ConnectionBudget budget(BudgetLimits{.connections = 100, .pending_per_address = 100});
  std::vector<Slot> slots;
  auto activity = std::make_shared<std::atomic<std::int64_t>>(0);
  for (int i = 0; i < 50; ++i) {
    std::optional<Slot> slot = budget.Admit("10.0.0.1", {}).slot;
    slot->LoginLineArrived();
    EXPECT_EQ(slot->StartSession(Watch(activity)), SessionStart::Started);
    slots.push_back(std::move(*slot));
  }
}

TEST(ConnectionBudget, WhenRoomCallsBackOnceASlotIsGivenBack) {
  ConnectionBudget budget(BudgetLimits{.connections = 1, .slack = 1, .pending_per_address = 4});
  int calls = 0;
  budget.WhenRoom([&] { ++calls; });
  EXPECT_EQ(calls, 1);  // room now: called at once
  EXPECT_TRUE(budget.HasRoom());

  std::optional<Slot> first = budget.Admit("10.0.0.1", {}).slot;
  std::optional<Slot> second = budget.Admit("10.0.0.1", {}).slot;  // evicts the first
  ASSERT_TRUE(second);
  // The evicted first slot is still held beside the second. Two held slots use up the one
  // connection and the slack of one.
  EXPECT_FALSE(budget.HasRoom());
  budget.WhenRoom([&] { ++calls; });
  EXPECT_EQ(calls, 1);

  // The slot is released on another thread. Joining it orders that thread's write to the plain int
  // before the read below, and the count shows that the callback ran before the release returned.
  std::thread releaser([&] { first.reset(); });
  releaser.join();
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(budget.HasRoom());
  second.reset();
  EXPECT_EQ(calls, 2);  // once only
}

TEST(ConnectionBudget, WhenEmptyWaitsForTheLastSlot) {
  ConnectionBudget budget(BudgetLimits{.connections = 4, .pending_per_address = 4});
  std::optional<Slot> pending = budget.Admit("10.0.0.1", {}).slot;
  std::optional<Slot> session = budget.Admit("10.0.0.2", {}).slot;
  session->LoginLineArrived();
  const auto activity = std::make_shared<std::atomic<std::int64_t>>(0);
  ASSERT_EQ(session->StartSession(activity), SessionStart::Started);

  int calls = 0;
  budget.WhenEmpty([&] { ++calls; });
  session.reset();
  // The pending connection still holds a slot: the wait ends when nothing is held, not when the
  // last session is over.
  EXPECT_EQ(calls, 0);
  pending.reset();
  EXPECT_EQ(calls, 1);
  budget.WhenEmpty([&] { ++calls; });
  EXPECT_EQ(calls, 2);  // empty now: called at once
}

TEST(ConnectionBudget, ALaterWaitReplacesTheOneWaiting) {
  ConnectionBudget budget(BudgetLimits{.connections = 1, .slack = 0, .pending_per_address = 4});
  std::optional<Slot> slot = budget.Admit("10.0.0.1", {}).slot;
  bool room = false;
  bool empty = false;
  budget.WhenRoom([&] { room = true; });
  // WhenRoom and WhenEmpty share one waiting callback, so this call drops the one above. Releasing
  // the slot brings about both conditions, yet just the later callback runs.
  budget.WhenEmpty([&] { empty = true; });
  slot.reset();
  EXPECT_FALSE(room);
  EXPECT_TRUE(empty);
}

TEST(ConnectionBudget, ASlotGivesItsPlaceBackOnceWhereverItMoves) {
  ConnectionBudget budget(BudgetLimits{.connections = 4, .pending_per_address = 4});
  std::optional<Slot> slot = budget.Admit("10.0.0.1", {}).slot;
  Slot moved = std::move(*slot);
  // Destroys the moved-from slot, which no longer owns a place, so the count stays at 1.
  slot.reset();
  EXPECT_EQ(budget.Held(), 1u);
  Slot assigned;
  assigned = std::move(moved);
  EXPECT_EQ(budget.Held(), 1u);
  // Assigning over a slot that holds a place gives that place back, here by replacing it with a
  // slot of no budget.
  assigned = Slot();
  EXPECT_EQ(budget.Held(), 0u);
  // A slot of no budget limits nothing.
  EXPECT_EQ(Slot().StartSession({}), SessionStart::Started);
  EXPECT_EQ(Slot().SetAddress("10.0.0.1"), std::nullopt);
}

}  // namespace
}  // namespace keldane
