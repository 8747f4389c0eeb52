#pragma once

#include <cstdint>

namespace keldane::testing {

// A loopback port where connections are made (the kernel completes them from
// the listen queue) but nothing is ever read or answered: a server that has
// stopped responding.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t Port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace keldane::testing
