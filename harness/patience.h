#pragma once

#include <chrono>

namespace keldane::harness {

using namespace std::chrono_literals;

using Clock = std::chrono::steady_clock;

// Generous bound for anything the harness waits on unless told otherwise;
// waits end as soon as the awaited event happens, so only a fault takes this
// long.
inline constexpr std::chrono::milliseconds kPatience = 20s;

}  // namespace keldane::harness
