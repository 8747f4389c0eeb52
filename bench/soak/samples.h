#pragma once

#include <ostream>
#include <vector>

namespace keldane::bench {

// What the soak has done and seen, cumulative.
struct Counters {
  long logins = 0;
  long snapshots = 0;
  long switch_requests = 0;
  long closes = 0;
  long resets = 0;
  long timeouts = 0;
  long faults = 0;  // any of the timing faults below
  long connect_failures = 0;
  long login_failures = 0;
  long unexpected_closes = 0;
  long missed_timeouts = 0;
  long send_failures = 0;
};

// The server and the soak at one moment: one row of the CSV.
struct Sample {
  double elapsed = 0;
  long rss_kib = 0;
  int fds = 0;
  int threads = 0;
  int clients = 0;
  int logged_in = 0;
  int lingering = 0;
  Counters counters;
};

// The CSV's header line, and a sample as one row of it (each flushed).
void WriteCsvHeader(std::ostream& csv);
void WriteCsvRow(std::ostream& csv, const Sample& sample);

// Whether the server's RSS, descriptors or threads keep growing over the
// samples taken after `warm_up_seconds`: a metric's mean rises from the first
// third of them to the middle third and again to the last, and the last third
// is above the first by more than its allowance (5 % and 4 MiB of RSS, 5 %
// and 32 descriptors, any rise of threads). Prints the means it compares;
// with fewer than six samples it cannot judge, and says so.
bool Growing(const std::vector<Sample>& samples, double warm_up_seconds);

}  // namespace keldane::bench
