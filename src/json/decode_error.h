#pragma once

#include <stdexcept>

namespace keldane {

// Raised when bytes from a client are not what the protocol accepts: a line
// over the length cap, malformed JSON, or a value of the wrong type. The text
// says what was wrong and where, and never repeats the client's bytes, so it
// is safe to log.
class DecodeError : public std::runtime_error {
 public:
  using runtime_error::runtime_error;
};

}  // namespace keldane
