#pragma once

#include <cstdint>

namespace keldane::testing {

// A socket listening on a free 127.0.0.1 port, and that port.
struct LoopbackListener {
  int fd = -1;
  std::uint16_t port = 0;
};

// Opens a listening socket on a free loopback port; throws if it cannot.
LoopbackListener ListenOnLoopback();

// A loopback port where connections are made (the kernel completes them from
// the listen queue) but nothing is ever read or answered: a server that has
// stopped responding.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  std::uint16_t Port() const { return listener_.port; }

 private:
  LoopbackListener listener_;
};

}  // namespace keldane::testing
