/*
 * Builds the process's one set of counters on the first call, thread-safely.
 */
#include "metrics/counters.h"

namespace keldane {

ServerCounters& ServerMetrics() {
  static ServerCounters counters;
  return counters;
}

}  // namespace keldane
