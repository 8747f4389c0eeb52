// keldane-soak: thousands of sessions coming and going against the real
// server for a set time, to show that nothing it holds keeps growing.
//
// It starts the release server binary as a child process on a free loopback
// port (INACTIVE_TIMEOUT 15) and keeps a population of clients logged in. Each
// client connects from one of 127.0.0.1 to .40, logs in, asks for a snapshot about once a
// second and now and then for a switch change, and after a random lifetime ends in one of three
// ways: it closes its connection, resets it (RST), or falls silent until the server's idle time-out
// closes it. A new client takes its place.
//
// Every few seconds it samples the server's resident memory, open
// descriptors and threads, and writes them with its own counters as one CSV
// row. It follows the server's log to match every session's removal to the
// closing of its connection. It fails (exit status 1) when a metric keeps
// growing after the warm-up, when a session stays in the registry after its
// connection is gone, when the server's descriptors do not return to where
// they started, when the server logs a warning or an error, or when it exits.
//
// Faults of timing (a login not answered, an active session closed by the
// server, a silent one not closed in time) are counted and shown but do not
// fail the run: on a machine busy with other work a soak run at low priority
// can be starved of CPU for a while, and then the server's idle time-out
// rightly closes sessions whose lines it has not read yet.
//
// Within the server's defaults: at most 100 logins wait at once (all from one
// address), each connection sends about one line a second and at most four
// switch requests. The clients take their ports as any outgoing connection
// does, and only on 127.0.0.1, so a test elsewhere on the machine that binds
// a free port is not thrown off. Every wait has a deadline; all traffic stays
// on 127.0.0.1.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "soak.h"

namespace keldane::bench {
namespace {

// Parses a positive integer option value; exits with a usage line otherwise.
long PositiveNumber(const char* text, long most) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > most) {
    std::fprintf(stderr, "keldane-soak: expected a number from 1 to %ld, got %s\n", most, text);
    std::exit(2);
  }
  return value;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  using keldane::bench::PositiveNumber;
  keldane::bench::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool has_value = i + 1 < argc;
    if (argument == "--duration" && has_value) {
      options.duration = std::chrono::seconds(PositiveNumber(argv[++i], 7 * 24 * 3600));
    } else if (argument == "--sessions" && has_value) {
      options.sessions = static_cast<int>(PositiveNumber(argv[++i], 100'000));
    } else if (argument == "--sample" && has_value) {
      options.sample_every = std::chrono::seconds(PositiveNumber(argv[++i], 3600));
    } else if (argument == "--csv" && has_value) {
      options.csv = argv[++i];
    } else if (argument == "--seed" && has_value) {
      options.seed = static_cast<unsigned>(PositiveNumber(argv[++i], 1'000'000'000));
    } else {
      std::fprintf(stderr,
                   "usage: keldane-soak [--duration SECONDS] [--sessions N] [--sample SECONDS]\n"
                   "                    [--csv FILE] [--seed N]   (defaults 180, 2000, 5, "
                   "soak.csv, 1)\n");
      return 2;
    }
  }
  try {
    return keldane::bench::Soak(options).Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-soak: %s\n", error.what());
    return 2;
  }
}
