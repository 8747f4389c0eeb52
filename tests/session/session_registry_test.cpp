/*
 * Checks the map from session id to session: adding, removing, closing, and the callback for when
 * it becomes empty. GetOrAdd returns whichever session the id ends up with, and that result tells
 * a new entry from an existing one and from a refusal after Close. Ids are the keys, so several
 * tests store one session under many ids. Two tests also call the registry from other threads.
 */
#include "session/session_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <asio/io_context.hpp>
#include <string>
#include <thread>
#include <vector>

#include "session/simulation_context.h"

namespace keldane {
namespace {

TEST(SessionRegistry, AddsRemovesAndKeepsAnEntryThatIsAlreadyThere) {
  asio::io_context io;
  SessionRegistry registry;
  auto first = std::make_shared<SimulationContext>(io.get_executor());
  auto second = std::make_shared<SimulationContext>(io.get_executor());

  EXPECT_EQ(registry.GetOrAdd("a", first), first);
  // The entry already there wins: the second session is not stored, and the caller gets the first
  // one back.
  EXPECT_EQ(registry.GetOrAdd("a", second), first);
  EXPECT_EQ(registry.Count(), 1u);
  EXPECT_TRUE(registry.Contains("a"));
  EXPECT_TRUE(registry.Remove("a"));
  EXPECT_FALSE(registry.Contains("a"));
  EXPECT_FALSE(registry.Remove("a"));
  EXPECT_EQ(registry.Count(), 0u);
}

TEST(SessionRegistry, HandlesConcurrentAddsAndRemoves) {
  asio::io_context io;
  SessionRegistry registry;
  auto session = std::make_shared<SimulationContext>(io.get_executor());
  constexpr int kThreads = 4;
  constexpr int kIdsPerThread = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the rest is shared
    // by reference and outlives them through the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kIdsPerThread; ++i) {
        // The thread number makes ids unique, as in "2-17", so no thread removes another's entry
        // and each Remove must succeed.
        std::string id = std::to_string(t) + "-" + std::to_string(i);
        registry.GetOrAdd(id, session);
        if (i % 2 == 0) {
          EXPECT_TRUE(registry.Remove(id));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Each thread removes its 250 even ids, so 4 * 500 / 2 = 1000 remain.
  EXPECT_EQ(registry.Count(), static_cast<std::size_t>(kThreads * kIdsPerThread / 2));
}

TEST(SessionRegistry, ClosedItAddsNothingAndHandsOutWhatItHolds) {
  asio::io_context io;
  SessionRegistry registry;
  auto first = std::make_shared<SimulationContext>(io.get_executor());
  auto second = std::make_shared<SimulationContext>(io.get_executor());
  registry.GetOrAdd("a", first);
  registry.GetOrAdd("b", second);

  std::vector<std::shared_ptr<SimulationContext>> held = registry.Close();
  EXPECT_EQ(held.size(), 2u);
  EXPECT_NE(std::find(held.begin(), held.end(), first), held.end());
  EXPECT_NE(std::find(held.begin(), held.end(), second), held.end());
  // A null result is how a caller learns that the registry is closed.
  EXPECT_EQ(registry.GetOrAdd("c", first), nullptr);
  EXPECT_EQ(registry.Count(), 2u);  // closing removes nothing
  // Removal still works after closing, so the sessions handed out can be taken off one by one as
  // they end.
  EXPECT_TRUE(registry.Remove("a"));
}

TEST(SessionRegistry, WhenEmptyCallsBackOnceTheLastSessionIsRemoved) {
  asio::io_context io;
  SessionRegistry registry;
  auto session = std::make_shared<SimulationContext>(io.get_executor());
  int calls = 0;
  registry.WhenEmpty([&] { ++calls; });
  EXPECT_EQ(calls, 1);  // empty now: called at once

  registry.GetOrAdd("a", session);
  registry.GetOrAdd("b", session);
  registry.WhenEmpty([&] { ++calls; });
  EXPECT_TRUE(registry.Remove("a"));
  // Removing an id that is already gone must not count towards emptiness, as "b" is still held.
  EXPECT_FALSE(registry.Remove("a"));
  EXPECT_EQ(calls, 1);
  // The last removal happens on another thread. The callback must have run by the time it is
  // joined, and the join orders its write to calls before the read below.
  std::thread remover([&] { EXPECT_TRUE(registry.Remove("b")); });
  remover.join();
  EXPECT_EQ(calls, 2);
  // Empties the registry a second time; a callback that was kept would bring the count to 3.
  registry.GetOrAdd("c", session);
  EXPECT_TRUE(registry.Remove("c"));
  EXPECT_EQ(calls, 2);  // once only
}

}  // namespace
}  // namespace keldane
