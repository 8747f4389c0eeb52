#include "log/log_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace keldane {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> Messages(const LogBatch& batch) {
  std::vector<std::string> messages;
  for (const LogEntry entry : batch) messages.emplace_back(entry.message);
  return messages;
}

TEST(LogQueueTest, HandsOutLinesInTheOrderTheyCame) {
  LogQueue queue(8);
  for (const char* message : {"one", "two", "three"}) {
    EXPECT_TRUE(queue.Push(LogLevel::Info, message));
  }
  EXPECT_EQ(Messages(queue.TakeAll(0ms)), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_TRUE(queue.TakeAll(0ms).empty());
}

TEST(LogQueueTest, DropsAndCountsLinesPastItsCapacity) {
  LogQueue queue(2);
  EXPECT_TRUE(queue.Push(LogLevel::Info, "kept 1"));
  EXPECT_TRUE(queue.Push(LogLevel::Warn, "kept 2"));
  EXPECT_FALSE(queue.Push(LogLevel::Info, "dropped 1"));
  EXPECT_FALSE(queue.Push(LogLevel::Error, "dropped 2"));
  EXPECT_EQ(Messages(queue.TakeAll(0ms)), (std::vector<std::string>{"kept 1", "kept 2"}));
  EXPECT_EQ(queue.TakeDropped(), 2u);
  EXPECT_EQ(queue.TakeDropped(), 0u);

  // Taking made room again.
  EXPECT_TRUE(queue.Push(LogLevel::Info, "after"));
  EXPECT_EQ(Messages(queue.TakeAll(0ms)), (std::vector<std::string>{"after"}));
}

TEST(LogQueueTest, TakeWaitsForALineOnlyAsLongAsAllowed) {
  LogQueue queue(4);
  EXPECT_TRUE(queue.TakeAll(10ms).empty());

  // The line is pushed once this thread is about to wait for it; the wait
  // ends with that line, and only once it was pushed.
  std::latch waiting(1);
  std::atomic<bool> pushed = false;
  std::thread producer([&] {
    waiting.wait();
    pushed = true;
    queue.Push(LogLevel::Info, "late");
  });
  waiting.count_down();
  const LogBatch taken = queue.TakeAll(20s);  // ends as soon as the line is in
  EXPECT_TRUE(pushed);
  producer.join();
  EXPECT_EQ(Messages(taken), (std::vector<std::string>{"late"}));
}

TEST(LogQueueTest, WaitUntilWrittenReturnsOnceTheWriterCaughtUp) {
  LogQueue queue(4);
  queue.Push(LogLevel::Info, "a");
  queue.Push(LogLevel::Info, "b");
  // The writer takes the lines at once, and says they are written once this
  // thread is about to wait for that.
  std::latch waiting(1);
  std::atomic<bool> marked = false;
  std::thread writer([&] {
    const LogBatch batch = queue.TakeAll(0ms);
    waiting.wait();
    marked = true;
    queue.MarkWritten(batch.size());
  });
  waiting.count_down();
  queue.WaitUntilWritten();
  EXPECT_TRUE(marked);
  EXPECT_TRUE(queue.TakeAll(0ms).empty());
  writer.join();
}

// A batch handed back lends its buffer to the lines that come next, and
// its own lines are gone.
TEST(LogQueueTest, ReusesTheBufferOfASpentBatch) {
  LogQueue queue(8);
  queue.Push(LogLevel::Warn, "first");
  LogBatch batch = queue.TakeAll(0ms);
  ASSERT_EQ(batch.size(), 1u);
  EXPECT_EQ((*batch.begin()).level, LogLevel::Warn);
  queue.Push(LogLevel::Error, std::string(300, 'x'));
  queue.Push(LogLevel::Info, "");
  batch = queue.TakeAll(0ms, std::move(batch));
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(Messages(batch), (std::vector<std::string>{std::string(300, 'x'), ""}));
  EXPECT_EQ((*batch.begin()).level, LogLevel::Error);
  batch = queue.TakeAll(0ms, std::move(batch));
  EXPECT_TRUE(batch.empty());
}

// Lines pushed by many threads at once all come out, each thread's in its
// own order.
TEST(LogQueueTest, KeepsEachThreadsOrderUnderContention) {
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  LogQueue queue(kThreads * kLines);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < kLines; ++i) {
        queue.Push(LogLevel::Info, std::to_string(t) + ":" + std::to_string(i));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  for (const std::string& message : Messages(queue.TakeAll(0ms))) {
    const int thread = std::stoi(message.substr(0, message.find(':')));
    EXPECT_EQ(std::stoi(message.substr(message.find(':') + 1)), next[thread]++);
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kLines));
  EXPECT_EQ(queue.TakeDropped(), 0u);
}

}  // namespace
}  // namespace keldane
