#include "metrics/exposition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace keldane {
namespace {

// A parsed exposition: each metric's TYPE, and each sample's value by its
// name and labels as written ("keldane_logins_total{result=\"accepted\"}").
struct Parsed {
  std::map<std::string, std::string> types;
  // Holds only names whose HELP line has some text; an empty one counts as malformed instead.
  std::set<std::string> helped;
  // Values stay as text, so the tests also check how a number is written. A later line with the
  // same name and labels replaces the earlier one.
  std::map<std::string, std::string> samples;
  std::vector<std::string> malformed;
};

// Sorts each line into one of the maps or into the malformed list, and does not stop at a bad
// line. An empty line has no space to split at, so it counts as malformed too.
Parsed Parse(const std::string& text) {
  Parsed parsed;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string first;
    std::string name;
    std::string rest;
    words >> first;
    if (first == "#") {
      std::string kind;
      words >> kind >> name;
      // Skips the blanks after the name and then takes the remainder of the line whole, since help
      // text contains spaces.
      std::getline(words >> std::ws, rest);
      if (kind == "TYPE") parsed.types[name] = rest;
      if (kind == "HELP" && !rest.empty()) parsed.helped.insert(name);
      if ((kind != "TYPE" && kind != "HELP") || rest.empty()) parsed.malformed.push_back(line);
      continue;
    }
    // Splits at the last space because a label value may contain spaces itself. For
    // "keldane_sessions 2" the key is keldane_sessions and the value is 2. A line that ends in a
    // space has no value and is rejected.
    const std::size_t space = line.rfind(' ');
    if (space == std::string::npos || space + 1 == line.size()) {
      parsed.malformed.push_back(line);
      continue;
    }
    parsed.samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return parsed;
}

// Every process figure is set, so all process metrics appear. The fractions 1.5 and .25 are exact
// in binary, which lets the tests compare their text exactly.
ExpositionInputs SomeInputs() {
  return ExpositionInputs{.draining = false,
                          .version = "3.0",
                          .process = ProcessStats{.cpu_seconds = 1.5,
                                                  .resident_memory_bytes = 4096,
                                                  .open_fds = 12,
                                                  .max_fds = 20000,
                                                  .start_time_seconds = 1700000000.25}};
}

TEST(Exposition, EveryMetricHasHelpAndTypeAndWellFormedSamples) {
  const std::string text = ExpositionText(ServerCounters{}, SomeInputs());
  ASSERT_TRUE(text.ends_with('\n'));
  const Parsed parsed = Parse(text);
  // The streamed message is evaluated only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(parsed.malformed.empty()) << parsed.malformed.front();
  for (const auto& [sample, value] : parsed.samples) {
    // Cuts off the labels. Without a brace, find returns npos and substr keeps the whole name.
    const std::string name = sample.substr(0, sample.find('{'));
    ASSERT_TRUE(parsed.types.contains(name)) << sample;
    EXPECT_TRUE(parsed.helped.contains(name)) << sample;
    // Compares two conditions, so it works both ways: a counter must end in _total, and nothing
    // else may.
    EXPECT_EQ(parsed.types.at(name) == "counter", name.ends_with("_total")) << name;
  }
}

// The names and labels dashboards rely on, with their types.
TEST(Exposition, ShowsTheFixedNames) {
  const Parsed parsed = Parse(ExpositionText(ServerCounters{}, SomeInputs()));
  const std::map<std::string, std::string> expected = {
      {"keldane_sessions", "gauge"},
      {"keldane_connections_pending", "gauge"},
      {"keldane_logins_total", "counter"},
      {"keldane_connections_refused_total", "counter"},
      {"keldane_connections_evicted_total", "counter"},
      {"keldane_login_timeouts_total", "counter"},
      {"keldane_requests_total", "counter"},
      {"keldane_sessions_ended_total", "counter"},
      {"keldane_switch_changes_total", "counter"},
      {"keldane_flags_sent_total", "counter"},
      {"keldane_log_lines_dropped_total", "counter"},
      {"keldane_log_lines_suppressed_total", "counter"},
      {"keldane_tick_passes_total", "counter"},
      {"keldane_tick_passes_late_total", "counter"},
      {"keldane_tick_failures_total", "counter"},
      {"keldane_write_timeouts_total", "counter"},
      {"keldane_connections_accepted_total", "counter"},
      {"keldane_sessions_opened_total", "counter"},
      {"keldane_tls_handshakes_total", "counter"},
      {"keldane_tls_reloads_total", "counter"},
      {"keldane_draining", "gauge"},
      {"keldane_build_info", "gauge"},
      {"process_cpu_seconds_total", "counter"},
      {"process_resident_memory_bytes", "gauge"},
      {"process_open_fds", "gauge"},
      {"process_max_fds", "gauge"},
      {"process_start_time_seconds", "gauge"},
  };
  for (const auto& [name, type] : expected) {
    ASSERT_TRUE(parsed.types.contains(name)) << name;
    EXPECT_EQ(parsed.types.at(name), type) << name;
  }
  EXPECT_EQ(parsed.types.size(), expected.size());
  EXPECT_EQ(parsed.samples.at(R"(keldane_build_info{version="3.0"})"), "1");
  EXPECT_EQ(parsed.samples.at("process_cpu_seconds_total"), "1.5");
  EXPECT_EQ(parsed.samples.at("process_resident_memory_bytes"), "4096");
  EXPECT_EQ(parsed.samples.at("process_start_time_seconds"), "1700000000.25");
}

// Each counter shows in its own sample, and in no other.
TEST(Exposition, EachCounterShowsInItsSample) {
  struct Case {
    Counter ServerCounters::*counter;
    const char* sample;
  };
  const Case cases[] = {
      {&ServerCounters::logins_accepted, R"(keldane_logins_total{result="accepted"})"},
      {&ServerCounters::logins_invalid_credentials,
       R"(keldane_logins_total{result="invalid_credentials"})"},
      {&ServerCounters::logins_refused, R"(keldane_logins_total{result="refused"})"},
      {&ServerCounters::connections_refused_pending_per_address,
       R"(keldane_connections_refused_total{reason="pending_per_address"})"},
      {&ServerCounters::connections_refused_full,
       R"(keldane_connections_refused_total{reason="full"})"},
      {&ServerCounters::connections_evicted, "keldane_connections_evicted_total"},
      {&ServerCounters::login_timeouts, "keldane_login_timeouts_total"},
      {&ServerCounters::requests_snapshot, R"(keldane_requests_total{type="snapshot"})"},
      {&ServerCounters::requests_switch, R"(keldane_requests_total{type="switch"})"},
      {&ServerCounters::requests_other, R"(keldane_requests_total{type="other"})"},
      {&ServerCounters::sessions_ended_client, R"(keldane_sessions_ended_total{reason="client"})"},
      {&ServerCounters::sessions_ended_idle_timeout,
       R"(keldane_sessions_ended_total{reason="idle_timeout"})"},
      {&ServerCounters::sessions_ended_write_timeout,
       R"(keldane_sessions_ended_total{reason="write_timeout"})"},
      {&ServerCounters::sessions_ended_drain, R"(keldane_sessions_ended_total{reason="drain"})"},
      {&ServerCounters::sessions_ended_evicted,
       R"(keldane_sessions_ended_total{reason="evicted"})"},
      {&ServerCounters::switch_changes_committed,
       R"(keldane_switch_changes_total{result="committed"})"},
      {&ServerCounters::switch_changes_denied, R"(keldane_switch_changes_total{result="denied"})"},
      {&ServerCounters::flags_sent, "keldane_flags_sent_total"},
      {&ServerCounters::log_lines_dropped, "keldane_log_lines_dropped_total"},
      {&ServerCounters::log_lines_suppressed, "keldane_log_lines_suppressed_total"},
      {&ServerCounters::tick_passes, "keldane_tick_passes_total"},
      {&ServerCounters::tick_passes_late, "keldane_tick_passes_late_total"},
      {&ServerCounters::tick_failures, "keldane_tick_failures_total"},
      {&ServerCounters::write_timeouts, "keldane_write_timeouts_total"},
  };
  for (const Case& c : cases) {
    ServerCounters counters;
    (counters.*c.counter).Add(7);
    const Parsed parsed = Parse(ExpositionText(counters, SomeInputs()));
    for (const auto& [sample, value] : parsed.samples) {
      if (sample.starts_with("process_") || sample.starts_with("keldane_build_info")) continue;
      EXPECT_EQ(value, sample == c.sample ? "7" : "0") << "counting " << c.sample;
    }
    EXPECT_TRUE(parsed.samples.contains(c.sample)) << c.sample;
  }
}

TEST(Exposition, GaugesShowTheirLevel) {
  ServerCounters counters;
  counters.sessions.Add(3);
  // A gauge can go down as well as up: 3 and then -1 must show as 2, the current level and not a
  // sum of the changes' sizes.
  counters.sessions.Add(-1);
  counters.connections_pending.Add(5);
  ExpositionInputs inputs = SomeInputs();
  inputs.draining = true;
  const Parsed parsed = Parse(ExpositionText(counters, inputs));
  EXPECT_EQ(parsed.samples.at("keldane_sessions"), "2");
  EXPECT_EQ(parsed.samples.at("keldane_connections_pending"), "5");
  EXPECT_EQ(parsed.samples.at("keldane_draining"), "1");
}

TEST(Exposition, LeavesOutProcessFiguresTheSystemDoesNotGive) {
  // The process figures are optional, and here none is set. The check looks at the types, so a
  // metric without a figure must lose its TYPE line too and not just its sample.
  const Parsed parsed =
      Parse(ExpositionText(ServerCounters{}, ExpositionInputs{.version = "3.0", .process = {}}));
  for (const auto& [name, type] : parsed.types) EXPECT_FALSE(name.starts_with("process_")) << name;
}

TEST(ProcessStats, ReadsThisProcess) {
  const ProcessStats stats = ReadProcessStats();
  // All five figures must be present before the lines below dereference them.
  ASSERT_TRUE(stats.cpu_seconds && stats.resident_memory_bytes && stats.open_fds && stats.max_fds &&
              stats.start_time_seconds);
  EXPECT_GE(*stats.cpu_seconds, 0.0);
  // A lower bound of one mebibyte, which would expose a figure given in pages or kilobytes instead
  // of bytes.
  EXPECT_GT(*stats.resident_memory_bytes, 1024u * 1024u);
  EXPECT_GE(*stats.open_fds, 3u);  // standard input, output and error at least
  EXPECT_GE(*stats.max_fds, *stats.open_fds);
  const double now =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  // This test process started a moment ago (the clock ticks in hundredths).
  EXPECT_LE(*stats.start_time_seconds, now + 1);
  EXPECT_GT(*stats.start_time_seconds, now - 3600);
}

}  // namespace
}  // namespace keldane
