#include "server/worker_pool.h"

#include <exception>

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

WorkerPool::WorkerPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  for (std::size_t i = 0; i < workers; ++i) {
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
  }
  for (auto& context : contexts_) {
    threads_.emplace_back([&context = *context] { RunForever(context); });
  }
}

WorkerPool::~WorkerPool() {
  for (auto& guard : guards_) guard.reset();
  for (auto& context : contexts_) context->stop();
  for (auto& thread : threads_) thread.join();
}

asio::io_context& WorkerPool::Next() {
  asio::io_context& context = *contexts_[next_];
  next_ = (next_ + 1) % contexts_.size();
  return context;
}

}  // namespace keldane
