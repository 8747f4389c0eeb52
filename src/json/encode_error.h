#pragma once

#include <stdexcept>

namespace keldane {

// Raised when a value cannot be written as JSON; for the packet records that
// means a double that is NaN or infinite.
class EncodeError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

}  // namespace keldane
