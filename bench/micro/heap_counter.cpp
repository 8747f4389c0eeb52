/*
 * Replaces the global allocation operators so that each form listed here passes through Allocate
 * or Release, which keep the two shared counters. Both ask malloc_usable_size for a block's size,
 * so a block subtracts what it added.
 */
#include "heap_counter.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace keldane::bench {
namespace {

std::atomic<std::size_t> live_bytes{0};
// Never decreases, so the difference of two readings is the number of allocations between them.
std::atomic<std::size_t> allocations{0};

void* Allocate(std::size_t size, std::size_t alignment = 0) {
  // malloc(0) may return null, which would be taken for a failure below.
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment.
  void* block = alignment == 0
                    ? std::malloc(size)
                    : std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
  if (block == nullptr) throw std::bad_alloc();
  live_bytes.fetch_add(malloc_usable_size(block), std::memory_order_relaxed);
  allocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}

void Release(void* block) noexcept {
  if (block == nullptr) return;
  // The size must be read before free, after which the block may no longer be queried.
  live_bytes.fetch_sub(malloc_usable_size(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

std::size_t LiveHeapBytes() { return live_bytes.load(std::memory_order_relaxed); }
std::size_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace keldane::bench

// What a tick reads is aligned to cache lines (the world, the trains): the
// aligned forms are counted too.
void* operator new(std::size_t size) { return keldane::bench::Allocate(size); }
void* operator new[](std::size_t size) { return keldane::bench::Allocate(size); }
void operator delete(void* block) noexcept { keldane::bench::Release(block); }
void operator delete[](void* block) noexcept { keldane::bench::Release(block); }
// The size passed in is ignored: the counter works in usable bytes, which can exceed the size
// requested.
void operator delete(void* block, std::size_t) noexcept { keldane::bench::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { keldane::bench::Release(block); }
// With an alignment of 64, a request for 100 bytes is rounded up to 128. Blocks from aligned_alloc
// may go to free, so the aligned deletes share Release.
void* operator new(std::size_t size, std::align_val_t alignment) {
  return keldane::bench::Allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return keldane::bench::Allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* block, std::align_val_t) noexcept { keldane::bench::Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { keldane::bench::Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
  keldane::bench::Release(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
  keldane::bench::Release(block);
}
