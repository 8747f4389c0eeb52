/*
 * Starts a server on a free loopback port and divides its running time into consecutive measuring
 * windows. Each window joins the watcher's and the sampler's figures for the same span with how
 * the server ended, and closing one opens the next.
 */
#include "stage.h"

#include <thread>

#include "loopback.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr auto kStartPatience = 10s;

std::vector<std::string> ServerEnvironment(std::uint16_t port, std::vector<std::string> settings) {
  settings.push_back("PORT=" + std::to_string(port));
  settings.push_back(std::string("ACCESS_USER=") + kAttackUser);
  settings.push_back(std::string("ACCESS_TOKEN=") + kAttackToken);
  return settings;
}

// Returns the server it was given, so the wait fits into the constructor's initialiser list and
// sampler_ is built on a server that has been waited for.
ServerChild& Started(ServerChild& server, std::uint16_t port) {
  server.WaitUntilListening(port, kStartPatience);
  return server;
}

}  // namespace

Stage::Stage(std::vector<std::string> settings)
    : port_(FreeLoopbackPort()),
      server_(ServerEnvironment(port_, std::move(settings)),
              {kSuppressedLines, kDroppedLines, kRefusedConnection, kEvictedConnection,
               kInvalidCredentials, kRequestDenied}),
      sampler_(Started(server_, port_)),
      window_start_(Clock::now()),
      watcher_(port_) {}

Window Stage::CloseWindow(std::string label) {
  // Adds a reading at the window's very end; an exited server has no process left to sample.
  if (server_.Running()) sampler_.SampleNow();
  const Clock::time_point end = Clock::now();
  Window window{std::move(label), watcher_.Figures(window_start_, end),
                sampler_.Figures(window_start_, end), server_.Ending()};
  // The next window starts at the same instant, so no time falls between two windows.
  window_start_ = end;
  return window;
}

Window Stage::Settle() { return Hold(1s, "before"); }

Window Stage::Hold(std::chrono::milliseconds duration, std::string label) {
  std::this_thread::sleep_for(duration);
  return CloseWindow(std::move(label));
}

}  // namespace keldane::bench
