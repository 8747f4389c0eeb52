#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "attack_report.h"
#include "browser_watcher.h"
#include "server_process.h"
#include "server_sampler.h"
#include "watcher.h"

namespace keldane::bench {

// One scenario's stage: a fresh server child on a free loopback port, with
// the harness's credentials and the scenario's own settings, sampled from the
// start, and the watcher logged in from 127.0.0.1. The server's log is
// tallied by the texts of server_log.h that the scenarios count. The scenario's time is cut
// into consecutive windows, each measured into the scenario's report when it
// closes.
class Stage {
 public:
  // `settings` are added to the server's environment. With `web`, the
  // server also serves a web port, which the attack aims at, and a second
  // watcher holds a session over WebSocket there, as the browser's page
  // does; its figures go to the report's own, window by window.
  Stage(ScenarioReport& report, const harness::Environment& settings, bool web = false);

  std::uint16_t Port() const { return port_; }
  // With `on`, every stage with a web port also has the map's page in a
  // browser watch it (BrowserWatcher), its figures in the report's own.
  static void WatchInBrowser(bool on) { in_browser_ = on; }

  // Where the attack aims: the web port, or the game port.
  std::uint16_t AttackPort() const { return web_port_ ? *web_port_ : port_; }
  bool Web() const { return web_port_.has_value(); }
  harness::ServerProcess& Server() { return server_; }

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
  const std::optional<std::uint16_t> web_port_;
  harness::ServerProcess server_;
  ServerSampler sampler_;
  Clock::time_point window_start_;
  Watcher watcher_;
  std::optional<Watcher> web_watcher_;
  std::optional<BrowserWatcher> browser_watcher_;
  static inline bool in_browser_ = false;
};

}  // namespace keldane::bench
