/*
 * Runs indexed work on threads and carries their exceptions back to the caller after every join.
 */
#include "on_threads.h"

#include <exception>
#include <thread>
#include <vector>

namespace keldane::bench {

void OnThreads(std::size_t count, const std::function<void(std::size_t)>& work) {
  std::vector<std::exception_ptr> failures(count);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      try {
        work(i);
      } catch (...) {
        // Each thread writes its own preallocated slot, so no lock is needed; an escaping
        // exception would end the process.
        failures[i] = std::current_exception();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace keldane::bench
