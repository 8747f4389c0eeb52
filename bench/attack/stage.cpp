#include "stage.h"

#include <algorithm>
#include <stdexcept>
#include <thread>

#include "loopback.h"
#include "server_log.h"

namespace keldane::bench {

using namespace harness;

namespace {

using namespace std::chrono_literals;

// The server's environment: `settings`, and the web port when there is one.
Environment WithWebPort(Environment settings, const std::optional<std::uint16_t>& web_port) {
  if (web_port) settings["WEB_PORT"] = std::to_string(*web_port);
  return settings;
}

}  // namespace

Stage::Stage(ScenarioReport& report, const Environment& settings, bool web)
    : report_(report),
      port_(FreeLoopbackPort()),
      web_port_(web ? std::optional(FreeLoopbackPort()) : std::nullopt),
      server_(ServerProcess::Options{
          .environment = TestEnvironment(port_, WithWebPort(settings, web_port_)),
          .listening_port = port_,
          .keep_lines = false,
          .tallied = {kWarnLines, kErrorLines, kSuppressedLines, kDroppedLines, kRefusedConnection,
                      kEvictedConnection, kInvalidCredentials, kRequestDenied, kClientError,
                      kFairShareEvicted},
      }),
      sampler_(server_),
      window_start_(Clock::now()),
      watcher_(port_) {
  if (!web_port_) return;
  server_.WaitUntilListening(*web_port_);
  web_watcher_.emplace(*web_port_, true);
  if (in_browser_) {
    browser_watcher_.emplace(*web_port_);
    // The page's first snapshots, before the scenario begins.
    for (const Clock::time_point start = Clock::now();
         browser_watcher_->Figures(start - 1h, Clock::now()).snapshots == 0;) {
      if (Clock::now() - start > kPatience) throw std::runtime_error("the browser saw no snapshot");
      std::this_thread::sleep_for(100ms);
    }
  }
}

void Stage::CloseWindow(std::string label) {
  if (server_.Running()) sampler_.SampleNow();
  const Clock::time_point end = Clock::now();
  if (web_watcher_) {
    const WatchFigures web = web_watcher_->Figures(window_start_, end);
    const std::string prefix = "web watcher, " + label + ": ";
    report_.Add(prefix + "snapshots answered", web.snapshots_answered);
    report_.Add(prefix + "snapshots asked", web.snapshots_asked);
    report_.Add(prefix + "snapshot p99", web.snapshot_p99_ms, "ms");
    report_.Add(prefix + "logins ok of " + std::to_string(web.logins_tried), web.logins_ok);
    report_.Add(prefix + "sessions lost", web.sessions_lost);
  }
  if (browser_watcher_) {
    const BrowserFigures page = browser_watcher_->Figures(window_start_, end);
    const std::string prefix = "browser, " + label + ": ";
    report_.Add(prefix + "seconds reported", page.seconds, "s");
    report_.Add(prefix + "snapshots received", page.snapshots);
    report_.Add(prefix + "seconds without a session", page.seconds_closed, "s");
  }
  Window window{std::move(label), watcher_.Figures(window_start_, end),
                sampler_.Figures(window_start_, end), server_.Ending()};
  window_start_ = end;
  report_.windows.push_back(std::move(window));
}

void Stage::AddLogFigures() {
  constexpr std::size_t kExamples = 3;
  const auto count = [this](const char* text) {
    return static_cast<double>(server_.Tally(text).lines);
  };
  report_.Add("log: WARN lines written (reports included)", count(kWarnLines));
  report_.Add("log: ERROR lines written", count(kErrorLines));
  report_.Add("log: suppression reports", count(kSuppressedLines));
  report_.Add("log: lines suppressed",
              static_cast<double>(server_.Tally(kSuppressedLines).number_sum));
  report_.Add("log: dropped-line reports", count(kDroppedLines));
  report_.Add("log: lines dropped", static_cast<double>(server_.Tally(kDroppedLines).number_sum));
  for (const char* level : {kWarnLines, kErrorLines}) {
    const std::vector<std::string> first = server_.Tally(level).first;
    report_.log_examples.insert(
        report_.log_examples.end(), first.begin(),
        first.begin() + static_cast<long>(std::min(kExamples, first.size())));
  }
}

void Stage::Settle() { Hold(1s, "before"); }

void Stage::Hold(std::chrono::milliseconds duration, std::string label) {
  std::this_thread::sleep_for(duration);
  CloseWindow(std::move(label));
}

}  // namespace keldane::bench
