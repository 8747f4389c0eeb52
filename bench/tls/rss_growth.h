#pragma once

#include <cstddef>

namespace keldane::bench {

// A process's VmRSS before and after it took on `count` sessions.
struct RssGrowth {
  std::size_t count = 0;
  long before_kib = 0;
  long after_kib = 0;

  double KibPerSession() const {
    return static_cast<double>(after_kib - before_kib) / static_cast<double>(count);
  }
};

}  // namespace keldane::bench
