// What TLS costs the real server, side by side with the plain port.
//
//   keldane-tls-cost [--server-cpus LIST] [--seconds S] [--sessions N]
//                    [--rounds N] [--idle-seconds S] [--clients N]
//                    [--groups LIST] [--only floor|handshakes|memory|cpu]...
//                    [--csv FILE]
//
// The release server runs as a child process with WORKERS=1 on the CPUs of
// --server-cpus (0 by default), the driver on the others, with both of the
// server's listeners on free loopback ports (see tls_server.h). Its TLS
// clients offer the key exchange groups of --groups, the first with a key
// share ("X25519:P-256" by default, as browsers do; this machine's
// system-wide OpenSSL configuration would put P-384 first). Each part
// prints a table:
//
// floor       OpenSSL's own memory per idle server-side session, in this
//             process (openssl_floor.h), TLS 1.3 and 1.2, N sessions each.
// handshakes  Full handshakes a second, each on a new connection, from
//             --clients processes (twice the driver's CPUs by default) for
//             S seconds (5) per version, taking turns between TLS 1.3 and
//             1.2 a second at a time; a server with an EC P-256 certificate,
//             then one with RSA-2048. Per second of wall time and per CPU
//             second of the server (handshake_rate.h).
// memory      The server's RSS per idle session, N sessions (2,000) on the
//             plain port, then on the TLS port by TLS 1.3 and by TLS 1.2,
//             a fresh server each (session_memory.h), and TLS's excess
//             over the plain port.
// cpu         Server CPU per snapshot request over the plain port and over
//             TLS 1.3: N sessions on each port of one server, --rounds
//             rounds (20) taking turns, the idle rate over --idle-seconds
//             (3) taken off (snapshot_cost.h).
//
// --only picks parts (repeatable); all four run otherwise, in that order.
// --csv writes every figure as measurement,case,figure,value,unit. Exit
// status 0 when every handshake and request succeeded and no server logged
// a warning or an error.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

#include "command_line.h"
#include "cpu_placement.h"
#include "csv_figures.h"
#include "handshake_rate.h"
#include "openssl_floor.h"
#include "process_stats.h"
#include "session_memory.h"
#include "snapshot_cost.h"
#include "tls_server.h"

namespace keldane::bench {
namespace {

using KeyType = harness::TestCertificates::KeyType;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "keldane-tls-cost: %s\n", what.c_str());
  std::exit(1);
}

struct Options {
  CpuList server_cpus = {0};
  int seconds = 5;
  int sessions = 2000;
  int rounds = 20;
  int idle_seconds = 3;
  int clients = 0;  // handshaking processes; 0: twice the driver's CPUs
  std::string groups = "X25519:P-256";
  std::set<std::string, std::less<>> parts;
  std::string csv;

  bool Runs(std::string_view part) const { return parts.empty() || parts.contains(part); }
};

// The command line; exits, with CLI11's message, when it does not parse.
Options Parse(int argc, char** argv) {
  Options options;
  CLI::App app{"What TLS costs the real server beside its plain port."};
  AddPositive(app, "--seconds", options.seconds, "seconds each handshake rate is counted");
  AddPositive(app, "--sessions", options.sessions, "idle sessions for the memory figures");
  AddPositive(app, "--rounds", options.rounds, "rounds of one snapshot request on every session");
  AddPositive(app, "--idle-seconds", options.idle_seconds,
              "seconds each server's idle rate is read");
  app.add_option("--clients", options.clients,
                 "handshaking processes [default: twice the driver's CPUs]")
      ->check(CLI::PositiveNumber);
  app.add_option("--groups", options.groups, "the clients' key exchange groups")
      ->capture_default_str();
  app.add_option("--csv", options.csv, "a file for the figures as CSV");
  std::vector<std::string> parts;
  app.add_option("--only", parts, "the parts to run [default: all]")
      ->check(CLI::IsMember({"floor", "handshakes", "memory", "cpu"}));
  AddServerCpus(app, options.server_cpus);
  ParseOrExit(app, argc, argv);
  options.parts.insert(parts.begin(), parts.end());
  return options;
}

const char* KeyName(KeyType key_type) {
  return key_type == KeyType::EcP256 ? "EC P-256" : "RSA-2048";
}

void RunFloor(const Options& options, CsvFigures& csv) {
  const harness::TestCertificates certificates(KeyType::EcP256);
  std::printf(
      "OpenSSL's floor: %d server-side SSLs in this process (EC P-256), each after a handshake, "
      "a request and a reply; clients freed\n",
      options.sessions);
  std::printf("%-8s %15s %14s %12s\n", "version", "RSS before KiB", "RSS after KiB", "KiB/session");
  for (const Route route : {Route::kTls13, Route::kTls12}) {
    const RssGrowth growth = MeasureOpenSslFloor(
        certificates, {.max_version = MaxVersion(route), .groups = options.groups},
        static_cast<std::size_t>(options.sessions));
    std::printf("%-8s %15ld %14ld %12.2f\n", RouteName(route), growth.before_kib, growth.after_kib,
                growth.KibPerSession());
    csv.Add("floor", RouteName(route), "rss_per_session", growth.KibPerSession(), "KiB");
  }
  std::printf("\n");
}

// False when a handshake failed or a server warned.
bool RunHandshakes(const Options& options, const CpuPlacement& placement, int clients,
                   CsvFigures& csv) {
  using namespace std::chrono_literals;
  std::printf(
      "Handshakes: a new connection, a full handshake and a close each, %d client processes, %d "
      "s per "
      "version, a second at a time in turns\n",
      clients, options.seconds);
  std::printf("%-9s %-8s %-10s %10s %7s %12s %15s %18s\n", "key", "version", "group", "completed",
              "failed", "per second", "server CPU s/s", "per server CPU-s");
  bool clean = true;
  for (const KeyType key_type : {KeyType::EcP256, KeyType::Rsa2048}) {
    TlsServer server(key_type, placement.server, options.groups);
    HandshakeRate rates[2];
    const Route routes[2] = {Route::kTls13, Route::kTls12};
    for (int second = 0; second < options.seconds; ++second) {
      for (int i = 0; i < 2; ++i) {
        rates[i] += MeasureHandshakes(server, routes[i], clients, 1s);
        server.CheckRunning();
      }
    }
    for (int i = 0; i < 2; ++i) {
      const HandshakeRate& rate = rates[i];
      std::printf("%-9s %-8s %-10s %10llu %7llu %12.0f %15.3f %18.0f\n", KeyName(key_type),
                  RouteName(routes[i]), rate.group.c_str(),
                  static_cast<unsigned long long>(rate.completed),
                  static_cast<unsigned long long>(rate.failed), rate.PerSecond(), rate.ServerLoad(),
                  rate.PerServerCpuSecond());
      const std::string case_name = std::string(KeyName(key_type)) + " " + RouteName(routes[i]);
      csv.Add("handshakes", case_name, "per_second", rate.PerSecond(), "1/s");
      csv.Add("handshakes", case_name, "per_server_cpu_second", rate.PerServerCpuSecond(),
              "1/CPU-s");
      csv.Add("handshakes", case_name, "server_load", rate.ServerLoad(), "CPU-s/s");
      csv.Add("handshakes", case_name, "failed", static_cast<double>(rate.failed), "");
      clean = clean && rate.failed == 0;
    }
    if (server.Warnings() > 0) {
      std::printf("the %s server logged %llu warnings or errors, first:\n", KeyName(key_type),
                  static_cast<unsigned long long>(server.Warnings()));
      for (const std::string& line : server.FirstWarnings()) std::printf("  %s\n", line.c_str());
      clean = false;
    }
  }
  std::printf("\n");
  return clean;
}

void RunMemory(const Options& options, const CpuPlacement& placement, std::size_t threads,
               CsvFigures& csv) {
  std::printf(
      "Memory per idle session: %d sessions, each logged in and answered one snapshot, a fresh "
      "server each (EC P-256)\n",
      options.sessions);
  std::printf("%-8s %15s %14s %12s %12s\n", "route", "RSS before KiB", "RSS after KiB",
              "KiB/session", "minus plain");
  double plain = 0;
  for (const Route route : {Route::kPlain, Route::kTls13, Route::kTls12}) {
    const RssGrowth growth = MeasureSessionMemory(route, static_cast<std::size_t>(options.sessions),
                                                  placement.server, options.groups, threads);
    if (route == Route::kPlain) plain = growth.KibPerSession();
    std::printf("%-8s %15ld %14ld %12.2f %12.2f\n", RouteName(route), growth.before_kib,
                growth.after_kib, growth.KibPerSession(), growth.KibPerSession() - plain);
    csv.Add("memory", RouteName(route), "rss_per_session", growth.KibPerSession(), "KiB");
    csv.Add("memory", RouteName(route), "minus_plain", growth.KibPerSession() - plain, "KiB");
  }
  std::printf("\n");
}

void RunCpu(const Options& options, const CpuPlacement& placement, std::size_t threads,
            CsvFigures& csv) {
  const SnapshotCost cost = MeasureSnapshotCost(
      static_cast<std::size_t>(options.sessions), options.rounds,
      std::chrono::seconds(options.idle_seconds), placement.server, options.groups, threads);
  std::printf(
      "Server CPU per snapshot: %d sessions on each port of one server (TLS 1.3, EC P-256), %d "
      "rounds each in turns, idle %.4f CPU-s/s taken off\n",
      options.sessions, options.rounds, cost.idle_rate);
  std::printf("%-8s %15s %18s\n", "route", "CPU us/request", "driver us/request");
  for (const auto& [route, side] :
       {std::pair{Route::kPlain, &cost.plain}, std::pair{Route::kTls13, &cost.tls}}) {
    std::printf("%-8s %15.2f %18.2f\n", RouteName(route), side->MicrosecondsPerRequest(),
                side->DriverMicrosecondsPerRequest());
    csv.Add("cpu", RouteName(route), "server_us_per_request", side->MicrosecondsPerRequest(), "us");
  }
  std::printf("ratio TLS/plain: %.2f\n\n", cost.Ratio());
  csv.Add("cpu", "TLS 1.3", "ratio_to_plain", cost.Ratio(), "");
}

int Run(const Options& options) {
  const CpuPlacement placement = CpuPlacement::Split(options.server_cpus);
  placement.PinDriver();
  const std::size_t limit = RaiseDescriptorLimit();
  if (static_cast<std::size_t>(options.sessions) * 2 + 64 > limit) {
    Fail("two times " + std::to_string(options.sessions) +
         " connections do not fit under the descriptor limit of " + std::to_string(limit));
  }
  const int clients =
      options.clients > 0 ? options.clients : 2 * static_cast<int>(placement.driver.size());
  const std::size_t login_threads = std::min<std::size_t>(placement.driver.size(), 16);
  std::printf("keldane-tls-cost: %s, WORKERS=1, %ld CPUs online; TLS clients offer %s\n\n",
              placement.Describe().c_str(), sysconf(_SC_NPROCESSORS_ONLN), options.groups.c_str());
  std::fflush(stdout);

  CsvFigures csv;
  bool clean = true;
  if (options.Runs("floor")) RunFloor(options, csv);
  std::fflush(stdout);
  if (options.Runs("handshakes")) clean = RunHandshakes(options, placement, clients, csv) && clean;
  std::fflush(stdout);
  if (options.Runs("memory")) RunMemory(options, placement, login_threads, csv);
  std::fflush(stdout);
  if (options.Runs("cpu")) RunCpu(options, placement, login_threads, csv);
  if (!options.csv.empty() && !csv.Write(options.csv)) Fail("cannot write " + options.csv);
  return clean ? 0 : 1;
}

}  // namespace
}  // namespace keldane::bench

int main(int argc, char** argv) {
  try {
    return keldane::bench::Run(keldane::bench::Parse(argc, argv));
  } catch (const std::exception& error) {
    keldane::bench::Fail(error.what());
  }
}
