#pragma once

#include <cstddef>

namespace keldane::bench {

// The bench binary replaces the global operator new and delete to keep two
// counters: the heap bytes currently live (as the allocator reports their
// usable size) and the number of allocations so far. Reading them costs
// nothing; keeping them costs one relaxed atomic add per allocation and free,
// paid by every benchmark in the binary alike.
std::size_t LiveHeapBytes();
std::size_t AllocationCount();

}  // namespace keldane::bench
