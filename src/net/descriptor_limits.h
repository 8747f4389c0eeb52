#pragma once

#include <cstddef>

namespace keldane {

// Raises the soft limit on open descriptors to the hard limit and returns the
// limit now in force (1024 when it cannot be read).
std::size_t RaiseDescriptorLimit();

// Descriptors the process has open now.
std::size_t OpenDescriptors();

}  // namespace keldane
