#include "stage.h"

#include <algorithm>
#include <thread>

#include "loopback.h"
#include "server_log.h"

namespace keldane::bench {

using namespace harness;

Stage::Stage(ScenarioReport& report, const Environment& settings)
    : report_(report),
      port_(FreeLoopbackPort()),
      server_(ServerProcess::Options{
          .environment = TestEnvironment(port_, settings),
          .listening_port = port_,
          .keep_lines = false,
          .tallied = {kWarnLines, kErrorLines, kSuppressedLines, kDroppedLines, kRefusedConnection,
                      kEvictedConnection, kInvalidCredentials, kRequestDenied, kClientError,
                      kFairShareEvicted},
      }),
      sampler_(server_),
      window_start_(Clock::now()),
      watcher_(port_) {}

void Stage::CloseWindow(std::string label) {
  if (server_.Running()) sampler_.SampleNow();
  const Clock::time_point end = Clock::now();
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
