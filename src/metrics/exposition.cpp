#include "metrics/exposition.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "metrics/health.h"

namespace keldane {
namespace {

// Builds the text one metric at a time: Family writes the HELP and TYPE
// lines, and each sample after it carries that metric's name.
class ExpositionWriter {
 public:
  // The type and help are copied before the call returns, so a temporary string will do for them.
  // Nothing is escaped: help text must hold no line feed or backslash.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    name_ = name;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }

  // A sample of the current metric; `labels` is empty or `name="value",...`.
  template <typename Number>
  void Sample(std::string_view labels, Number value) {
    // After Family("keldane_logins_total", ...), labels of result="refused" and a value of 3 give
    // the line keldane_logins_total{result="refused"} 3.
    text_ += name_;
    if (!labels.empty()) {
      text_ += '{';
      text_ += labels;
      text_ += '}';
    }
    text_ += ' ';
    char digits[32];
    // std::to_chars ignores the locale and writes no terminating NUL, so the length comes from the
    // end pointer. The 32 characters hold the longest 64-bit integer (20) and the longest
    // shortest-form double (24), which is why the error code is not checked.
    const auto result = std::to_chars(digits, digits + sizeof digits, value);
    text_.append(digits, static_cast<std::size_t>(result.ptr - digits));
    text_ += '\n';
  }

  // For a metric with one sample: the empty label text makes Sample leave out the braces.
  template <typename Number>
  void Single(std::string_view name, std::string_view type, std::string_view help, Number value) {
    Family(name, type, help);
    Sample("", value);
  }

  // Without a value the HELP and TYPE lines are skipped too, so an unknown figure is absent from
  // the page instead of showing as 0.
  template <typename Number>
  void Optional(std::string_view name, std::string_view type, std::string_view help,
                const std::optional<Number>& value) {
    if (value) Single(name, type, help, *value);
  }

  // Moves the text out, so it must be the last call on the writer.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
  // A view, not a copy: the name given to Family must outlive the samples that follow it. The
  // string literals passed below do.
  std::string_view name_;
};

}  // namespace

std::string ExpositionText(const ServerCounters& c, const ExpositionInputs& inputs) {
  ExpositionWriter out;
  out.Single("keldane_sessions", "gauge", "Logged-in sessions.", c.sessions.Value());
  out.Single("keldane_connections_pending", "gauge", "Connections waiting for their login line.",
             c.connections_pending.Value());

  out.Family("keldane_logins_total", "counter", "Login lines judged, by result.");
  out.Sample(R"(result="accepted")", c.logins_accepted.Value());
  out.Sample(R"(result="invalid_credentials")", c.logins_invalid_credentials.Value());
  out.Sample(R"(result="refused")", c.logins_refused.Value());

  out.Family("keldane_connections_refused_total", "counter",
             "Connections closed as soon as they were accepted, by reason.");
  out.Sample(R"(reason="pending_per_address")", c.connections_refused_pending_per_address.Value());
  out.Sample(R"(reason="full")", c.connections_refused_full.Value());
  out.Single("keldane_connections_evicted_total", "counter",
             "Connections waiting to log in that gave way to a newer one.",
             c.connections_evicted.Value());
  out.Single("keldane_login_timeouts_total", "counter",
             "Connections closed because their login line did not come in time.",
             c.login_timeouts.Value());

  out.Family("keldane_requests_total", "counter", "Request lines that decoded, by type.");
  out.Sample(R"(type="snapshot")", c.requests_snapshot.Value());
  out.Sample(R"(type="switch")", c.requests_switch.Value());
  out.Sample(R"(type="other")", c.requests_other.Value());

  out.Family("keldane_sessions_ended_total", "counter", "Sessions that ended, by reason.");
  out.Sample(R"(reason="client")", c.sessions_ended_client.Value());
  out.Sample(R"(reason="idle_timeout")", c.sessions_ended_idle_timeout.Value());
  out.Sample(R"(reason="write_timeout")", c.sessions_ended_write_timeout.Value());
  out.Sample(R"(reason="drain")", c.sessions_ended_drain.Value());
  out.Sample(R"(reason="evicted")", c.sessions_ended_evicted.Value());
  out.Sample(R"(reason="tick_failure")", c.sessions_ended_tick_failure.Value());

  out.Family("keldane_switch_changes_total", "counter",
             "Switch changes committed or denied by the interlocking.");
  out.Sample(R"(result="committed")", c.switch_changes_committed.Value());
  out.Sample(R"(result="denied")", c.switch_changes_denied.Value());

  out.Single("keldane_flags_sent_total", "counter", "Flag packets broadcast after a collision.",
             c.flags_sent.Value());
  out.Single("keldane_log_lines_dropped_total", "counter",
             "Log lines dropped because standard output could not keep up.",
             c.log_lines_dropped.Value());
  out.Single("keldane_log_lines_suppressed_total", "counter",
             "Log lines held back by the per-source rate limit.", c.log_lines_suppressed.Value());
  out.Single("keldane_tick_passes_total", "counter", "Session tick passes run.",
             c.tick_passes.Value());
  out.Single("keldane_tick_passes_late_total", "counter",
             "Session tick passes that ran " + std::to_string(kTickLateAfter.count()) +
                 " ms or more after they were due.",
             c.tick_passes_late.Value());
  out.Single("keldane_tick_failures_total", "counter",
             "Session tick passes that failed, each closing its session.", c.tick_failures.Value());
  out.Single("keldane_write_timeouts_total", "counter",
             "Connections closed because a frame took longer than WRITE_TIMEOUT to go out.",
             c.write_timeouts.Value());
  // One sample a transport, of the counter `member` of each.
  const auto by_transport = [&](Counter TransportCounters::*member) {
    for (const auto& [label, counters] :
         {std::pair{R"(transport="tcp")", &c.tcp}, std::pair{R"(transport="tls")", &c.tls},
          std::pair{R"(transport="ws")", &c.ws}, std::pair{R"(transport="wss")", &c.wss}}) {
      out.Sample(label, (counters->*member).Value());
    }
  };
  out.Family("keldane_connections_accepted_total", "counter",
             "Connections accepted, by transport.");
  by_transport(&TransportCounters::connections_accepted);
  out.Family("keldane_sessions_opened_total", "counter", "Sessions opened, by transport.");
  by_transport(&TransportCounters::sessions_opened);
  out.Family("keldane_tls_handshakes_total", "counter", "TLS handshakes, by result.");
  out.Sample(R"(result="completed")", c.tls_handshakes_completed.Value());
  out.Sample(R"(result="failed")", c.tls_handshakes_failed.Value());
  out.Sample(R"(result="refused")", c.tls_handshakes_refused.Value());
  out.Family("keldane_tls_reloads_total", "counter",
             "Reloads of the TLS certificate and key, by result.");
  out.Sample(R"(result="done")", c.tls_reloads.Value());
  out.Sample(R"(result="failed")", c.tls_reloads_failed.Value());
  out.Single("keldane_draining", "gauge",
             "1 while the server drains: it serves its sessions and accepts no new connection.",
             inputs.draining ? 1 : 0);

  out.Family("keldane_build_info", "gauge", "The server's version; always 1.");
  out.Sample(std::string(R"(version=")") + std::string(inputs.version) + '"', 1);

  const ProcessStats& p = inputs.process;
  out.Optional("process_cpu_seconds_total", "counter",
               "Total user and system CPU time spent in seconds.", p.cpu_seconds);
  out.Optional("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
               p.resident_memory_bytes);
  out.Optional("process_open_fds", "gauge", "Number of open file descriptors.", p.open_fds);
  out.Optional("process_max_fds", "gauge", "Maximum number of open file descriptors.", p.max_fds);
  out.Optional("process_start_time_seconds", "gauge",
               "Start time of the process since unix epoch in seconds.", p.start_time_seconds);
  return out.Take();
}

std::string CurrentExpositionText() {
  // The process figures are read anew on each call, which costs several file reads under /proc.
  return ExpositionText(ServerMetrics(), ExpositionInputs{.draining = Health::Draining(),
                                                          .version = KELDANE_VERSION,
                                                          .process = ReadProcessStats()});
}

}  // namespace keldane
