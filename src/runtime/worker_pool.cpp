#include "runtime/worker_pool.h"

#include <pthread.h>

#include <exception>

#include "runtime/crash_report.h"

namespace keldane {
namespace {

void RunForever(asio::io_context& context) {
  for (;;) {
    try {
      context.run();
      return;  // only when the work guard is released
    } catch (const std::exception&) {
      // Every spawned coroutine catches its own failures; should anything
      // slip through, the worker keeps serving its other sessions.
    }
  }
}

}  // namespace

WorkerPool::WorkerPool(std::size_t workers, TickSchedule::Pause tick_period) : spread_(workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.push_back(std::make_unique<Worker>());
    workers_.back()->ticks.ShareSlots(i, holders_, tick_period);
    guards_.push_back(asio::make_work_guard(workers_.back()->context));
  }
  for (auto& worker : workers_) {
    threads_.emplace_back([&context = worker->context] {
      const SignalStack signal_stack;  // a crash report even after a stack overflow
      RunForever(context);
    });
    clockid_t clock;
    if (pthread_getcpuclockid(threads_.back().native_handle(), &clock) == 0) {
      cpu_clocks_.push_back(clock);
    }
  }
}

WorkerPool::~WorkerPool() {
  for (auto& guard : guards_) guard.reset();
  for (auto& worker : workers_) worker->context.stop();
  for (auto& thread : threads_) thread.join();
}

Worker& WorkerPool::Next(std::size_t pending) {
  const WorkerSpread::Clock::time_point now = WorkerSpread::Clock::now();
  if (spread_.Due(now)) {
    spread_.Sample(now, CpuTime());
    holders_.store(Holders(), std::memory_order_relaxed);
  }
  next_ = (next_ + 1) % spread_.AwakeFor(pending);
  return *workers_[next_];
}

std::size_t WorkerPool::Holders() const {
  std::size_t holders = spread_.Awake();
  for (std::size_t i = holders; i < workers_.size(); ++i) {
    if (workers_[i]->ticks.Size() > 0) holders = i + 1;
  }
  return holders;
}

std::chrono::nanoseconds WorkerPool::CpuTime() const {
  std::chrono::nanoseconds total{0};
  for (const clockid_t clock : cpu_clocks_) {
    timespec time{};
    if (clock_gettime(clock, &time) == 0) {
      total += std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
    }
  }
  return total;
}

}  // namespace keldane
