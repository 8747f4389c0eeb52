#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "runtime/asio_scheduler.h"
#include "runtime/tick_engine.h"
#include "runtime/worker_spread.h"

namespace keldane {

// One worker: an io_context run by one thread, the engine that ticks the
// sessions on it, and the scheduler of their controllers' delayed commits.
struct Worker {
  Worker()
      : ticks(context.get_executor()),
        commits(std::make_shared<AsioScheduler>(context.get_executor())) {}

  asio::io_context context{1};
  TickEngine ticks;
  std::shared_ptr<AsioScheduler> commits;
};

// The workers that serve connections, one per thread. A connection and
// everything of its session stay on the worker it was accepted onto, so a
// session's state is only ever touched by one thread. New connections go to
// as few workers as the work needs (WorkerSpread), so that a host's cost
// follows its sessions' work rather than its number of CPUs; and the workers
// that hold sessions share out the slots of each tick period between them
// (TickSchedule::ShareSlots), so that together they wake about as often as
// one would. `Next` is for the accepting thread only; the workers run for the
// life of the process.
class WorkerPool {
 public:
  // `tick_period`: the sessions' pause between two ticks, whose slots the
  // workers share out.
  WorkerPool(std::size_t workers, TickSchedule::Pause tick_period);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // The worker for the next connection, with `pending` connections not yet
  // logged in: the awake workers (WorkerSpread::AwakeFor) in turn.
  Worker& Next(std::size_t pending);

 private:
  // The CPU time of all the workers' threads so far.
  std::chrono::nanoseconds CpuTime() const;
  // The workers that share the tick slots: the awake ones, and any beyond
  // them that still hold sessions.
  std::size_t Holders() const;

  using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<WorkGuard> guards_;
  std::vector<std::thread> threads_;
  std::vector<clockid_t> cpu_clocks_;
  WorkerSpread spread_;
  std::atomic<std::size_t> holders_{1};
  std::size_t next_ = 0;
};

}  // namespace keldane
