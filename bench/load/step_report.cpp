/*
 * Presents measured steps in three forms: console rows, a CSV file and an SVG plot. Rows are
 * printed one step at a time, while the two file writers take the whole vector of steps. All three
 * get their CPU cost per session-tick from the same method of Step, so they agree. The SVG path
 * only sorts the numbers into charts and leaves scaling and drawing to DrawCharts.
 */
#include "step_report.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "svg_plot.h"

namespace keldane::bench {
namespace {

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

// The targets drawn dashed: at 19,000 sessions, ticking at most 0.12 CPU-s/s
// (0.32 us per session-tick at 20 ticks a second) and 2.5 KiB a session.
constexpr double kTickingTargetMicroseconds = 0.12e6 / (19000.0 * kTickRate);
constexpr double kRssTargetKib = 2.5;

}  // namespace

// The widths must match the row format in PrintStep: the 13 of "answered" covers %6d/%-6d (6 + 1 +
// 6), and the 7 of "machine" covers %6.0f%% (6 and the percent sign).
void PrintTableHeader() {
  std::printf("%8s %9s %8s %8s %8s %8s %8s %13s %7s %7s %7s %7s %7s %7s %7s %7s %7s %8s %3s\n",
              "sessions", "logins/s", "1by1 p50", "1by1 p99", "pair p50", "1/s p50", "1/s p99",
              "answered", "ticks%", "min%", "ticks%", "CPU idl", "CPU 1/s", "drv 1/s", "us/tick",
              "us/tick", "machine", "KiB/sess", "thr");
  std::printf("%8s %9s %8s %8s %8s %8s %8s %13s %7s %7s %7s %7s %7s %7s %7s %7s %7s %8s %3s\n", "",
              "", "ms", "ms", "ms", "ms", "ms", "at 1/s", "median", "", "at 1/s", "s/s", "s/s",
              "s/s", "idle", "1/s", "at 1/s", "", "");
}

// The answered column is answered/(asked + late): 95 answered with 98 asked and 2 late prints as
// 95/100.
void PrintStep(const Step& step) {
  std::printf(
      "%8d %9.0f %8.2f %8.2f %8.2f %8.2f %8.2f %6d/%-6d %7.1f %7.1f %7.1f %7.3f %7.3f %7.3f "
      "%7.2f %7.2f %6.0f%% %8.2f %3d\n",
      step.sessions, step.logins_per_second, step.one_at_a_time_p50_ms, step.one_at_a_time_p99_ms,
      step.pair_p50_ms, step.loaded_p50_ms, step.loaded_p99_ms, step.answered,
      step.asked + step.late, step.ticks_median_pct, step.ticks_min_pct,
      step.loaded_ticks_median_pct, step.cpu_idle, step.cpu_loaded, step.driver_cpu_loaded,
      step.MicrosecondsPerSessionTick(step.cpu_idle),
      step.MicrosecondsPerSessionTick(step.cpu_loaded), step.MachineShareLoadedPct(),
      step.rss_kib_per_session, step.threads);
  // Output to a file or pipe is fully buffered; the flush makes each row visible as soon as its
  // step is printed.
  std::fflush(stdout);
}

void WriteCsv(const std::string& path, const std::vector<Step>& steps) {
  std::ofstream csv(path);
  if (!csv) Fail("cannot write " + path);
  // These names and the values streamed in the loop are matched by position alone, so a column
  // must be added or moved in both places.
  csv << "sessions,logins_per_s,login_p99_ms,one_at_a_time_p50_ms,one_at_a_time_p99_ms,"
         "pair_p50_ms,pair_p99_ms,loaded_p50_ms,loaded_p99_ms,answered,asked,late,"
         "ticks_median_pct,ticks_min_pct,loaded_ticks_median_pct,"
         "cpu_idle_s_per_s,cpu_loaded_s_per_s,driver_cpu_sparse_s_per_s,"
         "driver_cpu_loaded_s_per_s,driver_loops,cpus,machine_share_loaded_pct,"
         "us_per_session_tick_idle,us_per_session_tick_loaded,rss_kib_per_session,threads\n";
  for (const Step& s : steps) {
    csv << s.sessions << ',' << s.logins_per_second << ',' << s.login_p99_ms << ','
        << s.one_at_a_time_p50_ms << ',' << s.one_at_a_time_p99_ms << ',' << s.pair_p50_ms << ','
        << s.pair_p99_ms << ',' << s.loaded_p50_ms << ',' << s.loaded_p99_ms << ',' << s.answered
        << ',' << s.asked << ',' << s.late << ',' << s.ticks_median_pct << ',' << s.ticks_min_pct
        << ',' << s.loaded_ticks_median_pct << ',' << s.cpu_idle << ',' << s.cpu_loaded << ','
        << s.driver_cpu_sparse << ',' << s.driver_cpu_loaded << ',' << s.driver_loops << ','
        << s.cpus << ',' << s.MachineShareLoadedPct() << ','
        << s.MicrosecondsPerSessionTick(s.cpu_idle) << ','
        << s.MicrosecondsPerSessionTick(s.cpu_loaded) << ',' << s.rss_kib_per_session << ','
        << s.threads << '\n';
  }
}

void WriteSvg(const std::string& path, const std::vector<Step>& steps, const std::string& caption) {
  Chart cpu{"Server CPU per session-tick (and the driver's beside it)",
            "microseconds",
            {},
            {{"sessions idle", {}},
             {"each asking once a second", {}},
             {"the driver, each asking once a second", {}}},
            kTickingTargetMicroseconds};
  // The one series needs no name: DrawChart writes a legend only when a chart has several.
  Chart rss{"Server RSS per session", "KiB", {}, {{"", {}}}, kRssTargetKib};
  // The top is fixed at 110 because the rounded one would waste half the chart: a largest value of
  // 100 becomes 110 with headroom, then rounds up to 200.
  Chart ticks{"Ticks achieved",
              "% of TICK_RATE",
              {},
              {{"median session", {}}, {"slowest session", {}}, {"median at 1 request/s", {}}},
              99,
              110};
  // Each step adds one x to every chart and one y to every series, so point i of each line belongs
  // to step i. The series indexes follow the order of the names above.
  for (const Step& step : steps) {
    for (Chart* chart : {&cpu, &rss, &ticks}) chart->xs.push_back(step.sessions);
    cpu.series[0].ys.push_back(step.MicrosecondsPerSessionTick(step.cpu_idle));
    cpu.series[1].ys.push_back(step.MicrosecondsPerSessionTick(step.cpu_loaded));
    cpu.series[2].ys.push_back(step.MicrosecondsPerSessionTick(step.driver_cpu_loaded));
    rss.series[0].ys.push_back(step.rss_kib_per_session);
    ticks.series[0].ys.push_back(step.ticks_median_pct);
    ticks.series[1].ys.push_back(step.ticks_min_pct);
    ticks.series[2].ys.push_back(step.loaded_ticks_median_pct);
  }
  std::ofstream svg(path);
  if (!svg) Fail("cannot write " + path);
  svg << DrawCharts({cpu, rss, ticks}, "sessions", caption);
}

}  // namespace keldane::bench
