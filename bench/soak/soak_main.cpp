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
#include <exception>
#include <string>

#include "command_line.h"
#include "soak.h"

namespace keldane::bench {
namespace {

Options Parse(int argc, char** argv) {
  Options options;
  CLI::App app{"Sessions coming and going against the real server for a set time."};
  long duration = options.duration.count();
  long sample_every = options.sample_every.count();
  AddPositive(app, "--duration", duration, "seconds the soak runs", 7 * 24 * 3600);
  AddPositive(app, "--sessions", options.sessions, "clients kept logged in", 100'000);
  AddPositive(app, "--sample", sample_every, "seconds between two samples", 3600);
  app.add_option("--csv", options.csv, "the samples as CSV")->capture_default_str();
  AddPositive(app, "--seed", options.seed, "the clients' random seed", 1'000'000'000);
  ParseOrExit(app, argc, argv);
  options.duration = std::chrono::seconds(duration);
  options.sample_every = std::chrono::seconds(sample_every);
  return options;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  const keldane::bench::Options options = keldane::bench::Parse(argc, argv);
  try {
    return keldane::bench::Soak(options).Run();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "keldane-soak: %s\n", error.what());
    return 2;
  }
}
