/*
 * Writes samples as CSV rows and judges a series for growth by comparing the means of three
 * consecutive stretches of it. A table gives each judged metric an accessor that returns long, so
 * one loop and one averaging function serve them all.
 */
#include "samples.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

namespace keldane::bench {
namespace {

// Mean of one metric over samples [from, to).
template <class Metric>
double Mean(const std::vector<Sample>& samples, std::size_t from, std::size_t to, Metric metric) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(metric(samples[i]));
  // The range must not be empty, or this divides zero by zero. Growing judges at least six
  // samples, so each third holds two or more.
  return sum / static_cast<double>(to - from);
}

// A metric judged for growth, and its allowance.
struct GrowthCheck {
  const char* name;
  long (*metric)(const Sample&);
  double relative;  // allowance as a fraction of the first third's mean
  double absolute;  // and at least this much
};

constexpr GrowthCheck kGrowthChecks[] = {
    {"rss_kib", [](const Sample& s) { return s.rss_kib; }, 0.05, 4096},
    {"fds", [](const Sample& s) { return static_cast<long>(s.fds); }, 0.05, 32},
    {"threads", [](const Sample& s) { return static_cast<long>(s.threads); }, 0, 0},
};

}  // namespace

void WriteCsvHeader(std::ostream& csv) {
  // The column order must match the order in which WriteCsvRow lists its values.
  csv << "elapsed_s,rss_kib,fds,threads,clients,logged_in,lingering_sessions,logins,snapshots,"
         "switch_requests,closes,resets,timeouts,faults"
      << std::endl;
}

void WriteCsvRow(std::ostream& csv, const Sample& s) {
  const Counters& c = s.counters;
  csv << s.elapsed << ',' << s.rss_kib << ',' << s.fds << ',' << s.threads << ',' << s.clients
      << ',' << s.logged_in << ',' << s.lingering << ',' << c.logins << ',' << c.snapshots << ','
      << c.switch_requests << ',' << c.closes << ',' << c.resets << ',' << c.timeouts << ','
      << c.faults << std::endl;
}

bool Growing(const std::vector<Sample>& samples, double warm_up_seconds) {
  const auto first = std::find_if(samples.begin(), samples.end(),
                                  [&](const Sample& s) { return s.elapsed >= warm_up_seconds; });
  // If no sample is past the warm-up, first is end(), so count becomes 0 and the check below
  // returns early.
  const std::size_t from = static_cast<std::size_t>(first - samples.begin());
  const std::size_t count = samples.size() - from;
  if (count < 6) {
    std::printf("growth:     too few samples after the %.0f s warm-up to judge\n", warm_up_seconds);
    return false;
  }
  const std::size_t third = count / 3;
  bool growing = false;
  std::printf("growth:     means over thirds of the %zu samples after the %.0f s warm-up\n", count,
              warm_up_seconds);
  for (const GrowthCheck& check : kGrowthChecks) {
    const double early = Mean(samples, from, from + third, check.metric);
    const double middle = Mean(samples, from + third, from + 2 * third, check.metric);
    // The last third takes the remainder: 20 samples are split into 6, 6 and 8.
    const double late = Mean(samples, from + 2 * third, samples.size(), check.metric);
    // For an early RSS mean of 40000 KiB, 5 % is 2000, so the floor of 4096 applies; for 200000
    // KiB the allowance is 10000.
    const double allowance = std::max(check.relative * early, check.absolute);
    const bool grows = middle > early && late > middle && late - early > allowance;
    std::printf("  %-8s %12.1f %12.1f %12.1f  %s\n", check.name, early, middle, late,
                grows ? "KEEPS GROWING" : "steady");
    growing = growing || grows;
  }
  return growing;
}

}  // namespace keldane::bench
