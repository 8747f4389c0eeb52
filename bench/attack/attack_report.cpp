#include "attack_report.h"

#include <algorithm>

namespace keldane::bench {
namespace {

constexpr const char* kWindowHeader =
    "  %-14s %5s %13s %7s %7s %10s %7s %7s %15s %6s %6s %9s %9s\n";
constexpr const char* kWindowRow =
    "  %-14s %5.1f %6d/%-6d %7.2f %7.2f %4d/%-5d %7.2f %7zu %7.1f/%-7.1f %6.1f %6.1f %9.0f %9.0f\n";

double Percent(double cpu_seconds, double seconds) {
  return seconds > 0 ? 100 * cpu_seconds / seconds : 0.0;
}

void PrintWindowHeader(const char* first) {
  std::printf(kWindowHeader, first, "s", "snaps ok/ask", "p50 ms", "p99 ms", "logins", "p50 ms",
              "fds max", "RSS MiB st/max", "CPU %", "tool %", "log ln/s", "log B/s");
}

void PrintWindow(const std::string& label, const Window& window) {
  const WatchFigures& w = window.watch;
  const ServerFigures& s = window.server;
  std::printf(kWindowRow, label.c_str(), s.seconds, w.snapshots_answered, w.snapshots_asked,
              w.snapshot_p50_ms, w.snapshot_p99_ms, w.logins_ok, w.logins_tried, w.login_p50_ms,
              s.descriptors_max, s.rss_start_mib, s.rss_max_mib, Percent(s.cpu_seconds, s.seconds),
              Percent(s.harness_cpu_seconds, s.seconds), s.log_lines_per_second,
              s.log_bytes_per_second);
  if (!window.server_ending.empty()) {
    std::printf("  %-14s !! THE SERVER HAS ENDED: %s\n", "", window.server_ending.c_str());
  }
  if (w.sessions_lost > 0) {
    std::printf("  %-14s the watcher's session was lost %d times\n", "", w.sessions_lost);
  }
}

// A window's figures, named as the CSV file names them.
std::vector<Figure> FiguresOf(const Window& window) {
  const WatchFigures& w = window.watch;
  const ServerFigures& s = window.server;
  return {
      {"seconds", s.seconds, "s"},
      {"snapshots asked", static_cast<double>(w.snapshots_asked), ""},
      {"snapshots answered", static_cast<double>(w.snapshots_answered), ""},
      {"snapshot p50", w.snapshot_p50_ms, "ms"},
      {"snapshot p99", w.snapshot_p99_ms, "ms"},
      {"logins tried", static_cast<double>(w.logins_tried), ""},
      {"logins ok", static_cast<double>(w.logins_ok), ""},
      {"login p50", w.login_p50_ms, "ms"},
      {"watcher sessions lost", static_cast<double>(w.sessions_lost), ""},
      {"descriptors max", static_cast<double>(s.descriptors_max), ""},
      {"RSS start", s.rss_start_mib, "MiB"},
      {"RSS max", s.rss_max_mib, "MiB"},
      {"RSS end", s.rss_end_mib, "MiB"},
      {"CPU", s.cpu_seconds, "s"},
      {"harness CPU", s.harness_cpu_seconds, "s"},
      {"log lines", s.log_lines_per_second, "1/s"},
      {"log bytes", s.log_bytes_per_second, "B/s"},
  };
}

void WriteRows(std::FILE* file, const std::string& scenario, const std::string& window,
               const std::vector<Figure>& figures) {
  for (const Figure& figure : figures) {
    std::fprintf(file, "%s,%s,\"%s\",%.6g,%s\n", scenario.c_str(), window.c_str(),
                 figure.name.c_str(), figure.value, figure.unit.c_str());
  }
}

}  // namespace

void PrintReport(const ScenarioReport& report) {
  std::printf("\n== %s: %s\n", report.name.c_str(), report.attack.c_str());
  PrintWindowHeader("window");
  for (const Window& window : report.windows) PrintWindow(window.label, window);
  for (const Figure& figure : report.figures) {
    std::printf("  %-58s %12.6g %s\n", figure.name.c_str(), figure.value, figure.unit.c_str());
  }
  for (const std::string& line : report.log_examples) {
    std::printf("  | %.100s\n", line.c_str());
  }
  std::fflush(stdout);
}

void PrintSummary(const std::vector<ScenarioReport>& reports) {
  std::printf("\n== Summary: each scenario's \"during\" window\n");
  PrintWindowHeader("scenario");
  for (const ScenarioReport& report : reports) {
    auto during = std::find_if(report.windows.begin(), report.windows.end(),
                               [](const Window& window) { return window.label == "during"; });
    if (during != report.windows.end()) PrintWindow(report.name, *during);
  }
}

bool AnyServerEnded(const std::vector<ScenarioReport>& reports) {
  for (const ScenarioReport& report : reports) {
    for (const Window& window : report.windows) {
      if (!window.server_ending.empty()) return true;
    }
  }
  return false;
}

void WriteCsv(std::FILE* file, const std::vector<ScenarioReport>& reports) {
  std::fprintf(file, "scenario,window,figure,value,unit\n");
  for (const ScenarioReport& report : reports) {
    for (const Window& window : report.windows) {
      WriteRows(file, report.name, window.label, FiguresOf(window));
    }
    WriteRows(file, report.name, "", report.figures);
  }
}

}  // namespace keldane::bench
