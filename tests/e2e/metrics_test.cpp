// The metrics and health endpoint of the real server: its paths, its
// counters following the server's work, and its start-up.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "credentials.h"
#include "e2e/metrics_scrape.h"
#include "loopback.h"
#include "server_log.h"
#include "support/http_get.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// Reserves one port for players and one for metrics; each test starts its own server on them, as
// the settings differ.
class MetricsEndpoint : public ::testing::Test {
 protected:
  // The test environment with the metrics endpoint on, and `extra`.
  Environment WithMetrics(const Environment& extra = {}) {
    Environment environment =
        TestEnvironment(port_, {{"METRICS_PORT", std::to_string(metrics_port_)}});
    // Applied last, so `extra` can replace METRICS_PORT itself, as the test of unusable settings
    // does.
    for (const auto& [name, value] : extra) environment[name] = value;
    return environment;
  }

  const std::uint16_t port_ = FreeLoopbackPort();
  const std::uint16_t metrics_port_ = FreeLoopbackPort();
};

TEST_F(MetricsEndpoint, AnswersItsPathsAndNothingElse) {
  TestServer server(WithMetrics(), port_);
  struct Case {
    const char* request;
    int status;
    const char* body;  // nullptr: not checked
  };
  // The query after /metrics is ignored, yet /metricsz is not taken for /metrics, so the path is
  // compared whole. Other methods on known paths get the same 404 as an unknown path.
  const Case cases[] = {
      {"GET /healthz HTTP/1.1\r\n\r\n", 200, "ok\n"},
      {"GET /readyz HTTP/1.1\r\n\r\n", 200, "ready\n"},
      {"GET /metrics HTTP/1.1\r\nAccept: text/plain\r\n\r\n", 200, nullptr},
      {"GET /metrics?name=x HTTP/1.0\r\n\r\n", 200, nullptr},
      {"GET / HTTP/1.1\r\n\r\n", 404, "not found\n"},
      {"GET /metricsz HTTP/1.1\r\n\r\n", 404, "not found\n"},
      {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", 404, "not found\n"},
      {"HEAD /healthz HTTP/1.1\r\n\r\n", 404, "not found\n"},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> text = HttpExchange(metrics_port_, c.request, kPatience);
    ASSERT_TRUE(text) << c.request;
    const std::optional<HttpReply> reply = ParseHttpReply(*text);
    ASSERT_TRUE(reply) << c.request;
    EXPECT_EQ(reply->status, c.status) << c.request;
    if (c.body != nullptr) {
      EXPECT_EQ(reply->body, c.body) << c.request;
    }
    // at() throws if the header is missing, which fails the test as well.
    EXPECT_EQ(reply->headers.at("content-length"), std::to_string(reply->body.size()));
  }
  const std::optional<HttpReply> metrics = HttpGet(metrics_port_, "/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics->body.find("# TYPE keldane_sessions gauge\n"), std::string::npos);
}

TEST_F(MetricsEndpoint, CountsTheServersWork) {
  TestServer server(WithMetrics({{"MAX_SESSIONS_PER_ADDRESS", "2"}}), port_);
  TestClient first(port_);
  first.Login();
  TestClient second(port_);
  second.Login();
  {
    TestClient refused(port_);  // a third session from 127.0.0.1
    refused.SendLogin(kTestUser, kTestToken);
    EXPECT_TRUE(refused.WaitForClose(kPatience));
  }
  {
    TestClient wrong(port_, 2);
    wrong.SendLogin(kTestUser, kWrongToken);
    EXPECT_TRUE(wrong.WaitForClose(kPatience));
  }
  // With the closing one this makes 2 snapshot requests, next to 1 switch request. The null line
  // and the unknown type 99 make 2 of type "other", and neither ends the session.
  first.Snapshot();
  first.SetSwitch(1, true);
  first.Send("null\n");
  first.Send(R"({"Type":99})"
             "\n");
  first.Snapshot();  // every line before it has been read

  std::string last;
  // Polled rather than read once, since a counter may still be behind what the clients have seen.
  // Zero sessions ended shows that the two failed logins never counted as sessions.
  EXPECT_TRUE(WaitForSamples(metrics_port_,
                             {
                                 {"keldane_sessions", 2},
                                 {"keldane_connections_pending", 0},
                                 {R"(keldane_logins_total{result="accepted"})", 2},
                                 {R"(keldane_logins_total{result="invalid_credentials"})", 1},
                                 {R"(keldane_logins_total{result="refused"})", 1},
                                 {R"(keldane_requests_total{type="snapshot"})", 2},
                                 {R"(keldane_requests_total{type="switch"})", 1},
                                 {R"(keldane_requests_total{type="other"})", 2},
                                 {R"(keldane_sessions_ended_total{reason="client"})", 0},
                                 {"keldane_draining", 0},
                                 {R"(keldane_build_info{version="3.0"})", 1},
                             },
                             &last))
      << last;
  const std::optional<std::string> scrape = Scrape(metrics_port_);
  ASSERT_TRUE(scrape);
  // At least the first pass of `first`, which ran before its request loop.
  EXPECT_GT(SampleValue(*scrape, "keldane_tick_passes_total").value_or(0), 0);
  // The value depends on the machine, so being above zero is enough; value_or turns a missing
  // sample into a failure.
  EXPECT_GT(SampleValue(*scrape, "process_open_fds").value_or(0), 0);
  EXPECT_GT(SampleValue(*scrape, "process_resident_memory_bytes").value_or(0), 0);

  // Ending its input makes `second` the one session that ended by the client's doing, and the
  // gauge falls from 2 to 1.
  second.ShutdownSend();
  EXPECT_TRUE(second.WaitForClose(kPatience));
  EXPECT_TRUE(WaitForSamples(
      metrics_port_,
      {{"keldane_sessions", 1}, {R"(keldane_sessions_ended_total{reason="client"})", 1}}, &last))
      << last;
}

TEST_F(MetricsEndpoint, CountsALoginTimeoutAndAPendingConnection) {
  // One client sends nothing and the other an unfinished line. Both must run into the one-second
  // limit, hence 2 timeouts: a started line does not count as a login.
  TestServer server(WithMetrics({{"LOGIN_TIMEOUT", "1"}}), port_);
  TestClient silent(port_);
  TestClient waiting(port_, 2);
  waiting.Send("{");  // a login line on its way
  std::string last;
  EXPECT_TRUE(WaitForSamples(metrics_port_, {{"keldane_login_timeouts_total", 2}}, &last)) << last;
  // Both clients are still open on their side here, so the gauge reaches zero through the server's
  // own closing.
  EXPECT_TRUE(WaitForSamples(metrics_port_, {{"keldane_connections_pending", 0}}, &last)) << last;
}

TEST_F(MetricsEndpoint, CountsAnIdleTimeout) {
  // The client falls silent after its login. The end must be counted under idle_timeout and not
  // also under client, though the client sees a close either way.
  TestServer server(WithMetrics({{"INACTIVE_TIMEOUT", "1"}}), port_);
  TestClient client(port_);
  client.Login();
  EXPECT_TRUE(client.WaitForClose(kPatience));
  std::string last;
  EXPECT_TRUE(WaitForSamples(metrics_port_,
                             {{"keldane_sessions", 0},
                              {R"(keldane_sessions_ended_total{reason="idle_timeout"})", 1},
                              {R"(keldane_sessions_ended_total{reason="client"})", 0}},
                             &last))
      << last;
}

// A drain takes the server out of rotation at once: /readyz says 503 while
// the sessions it has are still served and /healthz still says 200.
TEST_F(MetricsEndpoint, ReadinessFailsDuringADrain) {
  // The open session keeps the drain going while the endpoints are checked, and the long limit
  // leaves room for that.
  TestServer server(WithMetrics({{"DRAIN_TIMEOUT", "60"}}), port_);
  TestClient client(port_);
  client.Login();
  ASSERT_EQ(HttpGet(metrics_port_, "/readyz")->status, 200);

  kill(server.Pid(), SIGTERM);
  // The signal is handled asynchronously, so the checks wait for the log to say that the drain has
  // begun: 1 session, 60 seconds.
  ASSERT_TRUE(server.WaitForLine(DrainStartLine("SIGTERM", 1, 60)));
  const std::optional<HttpReply> ready = HttpGet(metrics_port_, "/readyz");
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->status, 503);
  EXPECT_EQ(ready->body, "not ready\n");
  EXPECT_EQ(HttpGet(metrics_port_, "/healthz")->status, 200);
  client.Snapshot();  // still served
  std::string last;
  EXPECT_TRUE(
      WaitForSamples(metrics_port_, {{"keldane_draining", 1}, {"keldane_sessions", 1}}, &last))
      << last;

  // The last session ends, which completes the drain, and the server is to exit with status 0.
  client.ShutdownSend();
  EXPECT_EQ(server.WaitForExit(), 0);
}

TEST_F(MetricsEndpoint, SaysWhereItListens) {
  TestServer server(WithMetrics(), port_);
  TestClient client(port_);
  const std::string id = client.Login();
  // Once the session line is there the log is complete up to it, so the whole list can be
  // compared, order included; an additional line would fail the test.
  EXPECT_TRUE(server.WaitForLine(SessionStartedLine(id)));
  const std::vector<std::string> expected = {
      kBanner,
      ListenerLine(std::to_string(port_)),
      MetricsServingLine("127.0.0.1:" + std::to_string(metrics_port_)),
      SessionStartedLine(id),
  };
  EXPECT_EQ(server.Lines(), expected);
}

// Unset, the endpoint is off and the log is as it always was.
TEST_F(MetricsEndpoint, IsOffUnlessItsPortIsSet) {
  for (const char* off : {"", "0", "-1", "none"}) {
    Environment environment = TestEnvironment(port_);
    // The blank entry leaves the variable out altogether; the other three are set as they are and
    // must switch the endpoint off too.
    if (*off != '\0') environment["METRICS_PORT"] = off;
    TestServer server(environment, port_);
    TestClient client(port_);
    const std::string id = client.Login();
    EXPECT_TRUE(server.WaitForLine(SessionStartedLine(id)));
    // Banner, listener and session: a metrics line would be a fourth.
    EXPECT_EQ(server.Lines().size(), 3u) << off;
    EXPECT_FALSE(HttpGet(metrics_port_, "/healthz", std::chrono::seconds(2))) << off;
  }
}

TEST_F(MetricsEndpoint, UnusableSettingsStopStartUp) {
  // Has to outlive the loop, because the last case depends on this port being taken.
  TestServer running(WithMetrics(), port_);  // holds the metrics port
  const std::uint16_t other_port = FreeLoopbackPort();
  struct Case {
    Environment extra;
    std::string line;
  };
  // The last case changes no setting and fails on the busy port alone. Its text stops after the
  // colon, as the system's reason follows, so the lines are matched by their beginning.
  const Case cases[] = {
      {{{"METRICS_ADDRESS", "localhost"}},
       kMetricsError + std::string(R"(METRICS_ADDRESS "localhost" is not an IP address.)")},
      {{{"METRICS_PORT", "70000"}},
       kMetricsError + std::string("METRICS_PORT 70000 is not a port: it must be 1 to 65535.")},
      {{}, kMetricsError + ("Cannot listen on 127.0.0.1:" + std::to_string(metrics_port_) + ": ")},
  };
  for (const Case& c : cases) {
    Environment environment = WithMetrics(c.extra);
    // WithMetrics gives port_, which `running` holds; a port of its own keeps the player listener
    // from being what fails.
    environment["PORT"] = std::to_string(other_port);
    // No port to wait for: given one, TestServer throws when the server exits, and here the exit
    // is what is tested.
    TestServer server(environment, std::nullopt);
    EXPECT_EQ(server.WaitForExit(), 1) << c.line;
    EXPECT_TRUE(server.WaitForLineStartingWith(c.line)) << c.line;
  }
}

}  // namespace
}  // namespace keldane::testing
