#include "browser_watcher.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "child_process.h"
#include "credentials.h"

namespace keldane::bench {
namespace {

// The number after `"name":` in a line of the watcher's JSON, or -1.
int NumberAfter(std::string_view line, std::string_view name) {
  std::string key(1, '"');
  key.append(name).append("\":");
  const std::size_t at = line.find(key);
  if (at == std::string_view::npos) return -1;
  return std::atoi(std::string(line.substr(at + key.size())).c_str());
}

}  // namespace

BrowserWatcher::BrowserWatcher(std::uint16_t port) {
  harness::Environment environment{{"ACCESS_USER", harness::kTestUser},
                                   {"ACCESS_TOKEN", harness::kTestToken}};
  for (const char* name : {"PATH", "HOME", "CHROMIUM"}) {
    if (const char* value = std::getenv(name)) environment[name] = value;
  }
  const harness::StartedProcess child = harness::StartProcess(
      "/usr/bin/env", environment,
      {"node", KELDANE_BROWSER_WATCHER, "http://127.0.0.1:" + std::to_string(port) + "/"});
  pid_ = child.pid;
  output_ = child.output;
  reader_ = std::thread([this] { Read(); });
}

BrowserWatcher::~BrowserWatcher() {
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  if (reader_.joinable()) reader_.join();
  close(output_);
}

void BrowserWatcher::Read() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t count = read(output_, chunk, sizeof chunk);
    if (count <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(count));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      const int snapshots = NumberAfter(line, "snapshots");
      if (snapshots < 0) continue;
      std::lock_guard lock(mutex_);
      seconds_.push_back(
          {Clock::now(), snapshots, line.find("\"open\":true") != std::string::npos});
    }
  }
}

BrowserFigures BrowserWatcher::Figures(Clock::time_point from, Clock::time_point to) const {
  std::lock_guard lock(mutex_);
  BrowserFigures figures;
  for (const Second& second : seconds_) {
    if (second.at < from || second.at >= to) continue;
    ++figures.seconds;
    figures.snapshots += second.snapshots;
    figures.seconds_closed += second.open ? 0 : 1;
  }
  return figures;
}

}  // namespace keldane::bench
