#pragma once

#include <cstddef>
#include <functional>

namespace keldane::bench {

// Runs `work(i)` for every i below `count` on a thread each, waits for all
// of them, and then rethrows the first failure (by i), if any. Call it from
// one thread; `work` must be safe to run on `count` threads at once.
void OnThreads(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace keldane::bench
