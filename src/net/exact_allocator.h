#pragma once

#include <cstddef>
#include <new>

namespace keldane {

// Allocates through operator new at exactly the size asked for. Given
// std::allocator, asio recycles the blocks a thread freed last instead, and
// an operation that waits for an idle client would keep whatever block it
// got, however large, for as long as the client idles. Bound to a handler
// with asio::bind_allocator.
template <class T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() = default;
  template <class U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) { return static_cast<T*>(::operator new(count * sizeof(T))); }
  void deallocate(T* pointer, std::size_t) noexcept { ::operator delete(pointer); }
  friend bool operator==(const ExactAllocator&, const ExactAllocator&) = default;
};

}  // namespace keldane
