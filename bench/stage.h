#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "attack_report.h"
#include "client_socket.h"
#include "server_child.h"
#include "server_sampler.h"
#include "watcher.h"

namespace keldane::bench {

// Log lines the stage keeps a tally of (see ServerChild::Tally).
inline constexpr const char* kWarnLines = "[WARN]";
inline constexpr const char* kErrorLines = "[ERROR]";
inline constexpr const char* kSuppressedLines = "[WARN] [Log] Suppressed ";
inline constexpr const char* kDroppedLines = "[WARN] [Log] Dropped ";
inline constexpr const char* kRefusedConnection = "[WARN] [Server] Refused a connection from ";
inline constexpr const char* kEvictedConnection = "[WARN] [Server] Closed a connection from ";
inline constexpr const char* kInvalidCredentials = "[WARN] [Auth] Invalid credentials from ";
inline constexpr const char* kRequestDenied = "[ERROR] [Session] Request Denied: ";

// One scenario's stage: a fresh server child on a free loopback port, with
// the attack's credentials and the scenario's own settings, sampled from the
// start, and the watcher logged in from 127.0.0.1. The scenario's time is cut
// into consecutive windows, each measured into the scenario's report when it
// closes.
class Stage {
 public:
  // `settings` are "NAME=value" entries added to the server's environment.
  Stage(ScenarioReport& report, std::vector<std::string> settings);

  std::uint16_t Port() const { return port_; }
  ServerChild& Server() { return server_; }

  // Closes the current window (which began when the last one closed, or
  // when the stage was set up) and measures it.
  void CloseWindow(std::string label);

  // The "before" window: the watcher alone for one second.
  void Settle();

  // Waits `duration` and closes the window.
  void Hold(std::chrono::milliseconds duration, std::string label);

  // Adds what the server's log said so far: WARN and ERROR lines, the lines
  // suppressed and dropped, and the first few WARN and ERROR lines.
  void AddLogFigures();

 private:
  ScenarioReport& report_;
  const std::uint16_t port_;
  ServerChild server_;
  ServerSampler sampler_;
  Clock::time_point window_start_;
  Watcher watcher_;
};

}  // namespace keldane::bench
