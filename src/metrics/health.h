#pragma once

namespace keldane {

// What the process says of itself to whoever watches it (an orchestrator's
// probes, a load balancer's health checks): whether it takes new
// connections, and whether it is draining, that is serving the sessions it
// has while it takes no new ones before it exits.
//
// Process-wide; lock-free, safe from any thread.
class Health {
 public:
  // The listener is open and accepting (true), or closed (false).
  static void SetAccepting(bool accepting);
  // The process has begun to drain; it never stops draining.
  static void SetDraining();

  // Accepting new connections, and not draining.
  static bool Ready();
  static bool Draining();
};

}  // namespace keldane
