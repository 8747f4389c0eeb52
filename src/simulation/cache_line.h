#pragma once

#include <cstddef>

namespace keldane {

// The processor's cache line, the unit in which memory is fetched. What a
// tick reads of a session is laid out, and aligned, by it: a tick mostly
// waits for memory, and every line it reads is a wait.
inline constexpr std::size_t kCacheLineBytes = 64;

}  // namespace keldane
